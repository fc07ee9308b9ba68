#pragma once
// The systemd unit of the program's service, compiled into each program from
// data/systemd/<program>.service (cmake/TessalyServiceUnit.cmake); main()
// hands it to the hooks (ProgramHooks::ServiceUnitTemplate).

const char* ServiceUnitTemplate();
