// A small program run under a virtual display by keystate_display_test.cpp
// while keys are held: prints what the key queries see, one "name value"
// line each, then sends itself through the "debug" handler, which must
// leave a process without a debugger running.
#include "app/kivmessages.h"
#include "app/legacy.h"
#include "kernel/hooks.h"

#include <cstdio>

int main()
{
    kiv_legacy_install();
    std::printf("ShiftKeyDown %ld\n", ShiftKeyDown());
    std::printf("IsKeyDown56 %ld\n", IsKeyDown(56));
    std::printf("OptionKeyDown %ld\n", OptionKeyDown());
    std::printf("IsKeyDown58 %ld\n", IsKeyDown(58));
    std::printf("CmdKeyDown %ld\n", CmdKeyDown());
    std::printf("IsKeyDown55 %ld\n", IsKeyDown(55));
    std::printf("CtrlKeyDown %ld\n", CtrlKeyDown());
    std::printf("IsKeyDown0 %ld\n", IsKeyDown(0));
    std::printf("IsKeyDown47 %ld\n", IsKeyDown(47));
    std::printf("CmdPeriodDown %ld\n", CmdPeriodDown());
    std::printf("CurrentOptionKeysDown %ld\n", CurrentOptionKeysDown());
    std::printf("commandshift %ld\n", g_kiv_hooks.modifiers_commandshift());
    std::printf("IsLeftMouseButtonDown %ld\n", IsLeftMouseButtonDown());
    std::printf("debugger %ld\n", kiv_debugger_attached());
    std::fflush(stdout);
    kiv_debugmsg(nullptr, 1);
    kiv_debugmsg(nullptr, 0);
    std::printf("still running\n");
    return 0;
}
