#pragma once
// The processes of one run of the suite, for the run's machine check
// (tests/tools/machinecheck): when the run names a folder of its own in
// TESSALY_TEST_RUN, every test process writes a line there as it starts
// ("start <pid> <ns> <program> <filter>") and as it ends ("end <pid> <ns>"),
// times from the boot clock, and hands TESSALY_TEST_PROCESS=<pid> to the
// programs it starts. The check names the test behind what it finds from
// these lines. Without TESSALY_TEST_RUN nothing is written.

// Writes this process's start line once (again in a child forked by a test;
// never in a program that a test started, which is that test's).
void NoteTestProcessStart();
// Writes this process's end line.
void NoteTestProcessEnd();
