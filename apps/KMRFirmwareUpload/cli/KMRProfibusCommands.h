// KMRProfibusCommands: kmrupload's PROFIBUS commands: change a slave's address, list the stations on the bus.
#pragma once

#include "KMRSubcommands.h"

namespace KMRCommandLine
{
void DeclareSetProfibusAddress(CLI::App& command_i, CommandArgs& args_io);
// Over --profibus only: connects, changes the slave's PROFIBUS address to NEW, disconnects.
int SetProfibusAddress(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i);
// Over --profibus only: one diagnosis request to each station 1 to 126; prints the stations
// that answer with their ident numbers. Fails when none answers.
int ProfibusScan(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i);
} // namespace KMRCommandLine
