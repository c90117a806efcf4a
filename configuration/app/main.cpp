// Ferrowall Configuration: where a person sees and edits every rule, profile and network trigger.

#include "ProgramMain.h"

int main(int argc, char** argv) { return FWCConfigurationProgramMain(argc, argv); }
