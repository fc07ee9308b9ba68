#pragma once
// The client program's console switches, added to its hooks by main():
//   -check [--repair]        CacheCheck
//   -setting [NAME [VALUE]]  ClientSettings
//   -server [ADDRESS]        ServerAddress

namespace ClientCommands {
void Install();
}  // namespace ClientCommands
