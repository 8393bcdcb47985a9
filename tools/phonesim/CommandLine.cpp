// SPDX-License-Identifier: Apache-2.0
#include "phonesim/CommandLine.h"

#include "phonesim/FaultOption.h"
#include "platform/ProgramArgs.h"

namespace tarnflow::phonesim {

// The phone count must be known before faults can be applied, so faults are only collected in the
// loop and applied after it.
bool ParseCommandLine(const std::vector<std::string>& args, ProgramOptions& options,
                      std::string& error) {
    // Resetting first means a value left over from an earlier parse cannot leak into this one. On
    // a help or version request every other field stays at its default.
    options = {};
    const InfoAsked asked = InfoAskedBy(args);
    if (asked != InfoAsked::None) {
        options.help = asked == InfoAsked::Help;
        options.version = asked == InfoAsked::Version;
        return true;
    }
    // Faults are gathered first because --fault may come before --phones, and ApplyFaultOption
    // needs the per-phone vector already sized.
    std::vector<std::string> faults;
    bool havePhones = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // --events is the only option without a value, so it skips the value handling below.
        if (name == "--events") {
            options.events = true;
            continue;
        }
        // Anything not in this list is rejected, including a stray positional word. --help and
        // --version never reach this point, because they returned above.
        if (name != "--phones" && name != "--device-map" && name != "--baud" &&
            name != "--flash-out" && name != "--fault" && name != "--link" &&
            name != "--leave-after-jump") {
            error = "unknown option '" + name + "'";
            return false;
        }
        // An option given as the last argument has no value to consume. For example, "--baud"
        // alone is reported rather than read past the end.
        if (i + 1 == args.size()) {
            error = name + " needs a value";
            return false;
        }
        // The pre-increment consumes the value, so the loop's own ++i moves on to the next option
        // name.
        const std::string& value = args[++i];
        // The value is parsed as a number once for every option. Only --phones, --baud and
        // --leave-after-jump look at the result.
        const std::optional<uint32_t> number = WholeNumber<uint32_t>(value);
        if (name == "--phones") {
            // Allowed counts run from 1 to kMaxPhones, so "--phones 0" and "--phones 101" both
            // fail. If --phones is given more than once, the last one wins.
            if (!number || *number < 1 || *number > kMaxPhones) {
                error = "--phones takes a number from 1 to " + std::to_string(kMaxPhones);
                return false;
            }
            options.phones = *number;
            havePhones = true;
        } else if (name == "--baud") {
            if (!number) {
                error = "--baud takes a bit rate (0: unpaced)";
                return false;
            }
            options.baud = *number;
        } else if (name == "--device-map") {
            options.deviceMap = value;
        } else if (name == "--flash-out") {
            options.flashOut = value;
        } else if (name == "--link") {
            // The link name is used as a single entry inside the device-map folder. A slash, "."
            // or ".." would point somewhere else, so they are refused.
            if (value.empty() || value.find('/') != std::string::npos || value == "." ||
                value == "..") {
                error = "--link takes a file name";
                return false;
            }
            options.link = value;
        } else if (name == "--leave-after-jump") {
            if (!number) {
                error = "--leave-after-jump takes milliseconds";
                return false;
            }
            options.leaveAfterJumpMs = *number;
        } else {
            faults.push_back(value);
        }
    }
    // Both --phones and --device-map must be given; every other option has a usable default.
    if (!havePhones || options.deviceMap.empty()) {
        error = "--phones and --device-map are required";
        return false;
    }
    // A custom link name names a single entry, so with more phones they would all compete for it.
    if (!options.link.empty() && options.phones != 1) {
        error = "--link names one phone's entry: give --phones 1";
        return false;
    }
    // There is one default settings entry per phone. Faults are applied in command-line order, so
    // a later fault overrides earlier single-valued settings for the same phone, as Merge shows.
    options.faults.assign(options.phones, FaultSettings{});
    for (const std::string& fault : faults) {
        // The first bad fault stops parsing, and ApplyFaultOption has already filled in `error`.
        if (!ApplyFaultOption(fault, options.faults, error)) {
            return false;
        }
    }
    return true;
}

// The first literal is wrapped in std::string so that the following + calls concatenate strings
// instead of adding pointers. The fault list is spliced in from FaultKindsHelp.
std::string HelpText() {
    return std::string(
               "usage: tarnflow-phonesim --phones N --device-map DIR [--baud B]\n"
               "                         [--flash-out DIR] [--fault PHONE:KIND[:ARG[:ARG]]]...\n"
               "                         [--link NAME] [--events] [--leave-after-jump MS]\n"
               "       tarnflow-phonesim --help | --version\n"
               "\n"
               "Simulated phone boot loaders on pseudo-terminals. Runs until SIGINT or "
               "SIGTERM.\n"
               "\n"
               "  --phones N        number of phones, 1 to 100\n"
               "  --device-map DIR  folder for the device-map entries DIR/tfusbmd00,\n"
               "                    DIR/tfusbmd01, ... (symbolic links to the phones'\n"
               "                    pseudo-terminals; made if missing, stale links replaced,\n"
               "                    removed at the end)\n"
               "  --baud B          pace input and answers at B bit/s, 10 bits a byte\n"
               "                    (0 or absent: unpaced)\n"
               "  --flash-out DIR   at the end, write what each phone holds into DIR:\n"
               "                      phoneNN-flash-0xAAAAAAAA.bin  one file per run of\n"
               "                        written 1 KiB flash pages, starting at address\n"
               "                        0xAAAAAAAA\n"
               "                      phoneNN-area<k>.bin  VPX area k (1-6) from offset 0 to\n"
               "                        the end of its last written page\n"
               "                    unwritten bytes inside these files are 0xFF\n"
               "  --link NAME       with --phones 1: the phone's device-map entry is DIR/NAME\n"
               "                    (put \"tfusbmd\" in NAME for the tool to see it)\n"
               "  --events          print when things happen to a phone, as\n"
               "                    'phone N: EVENT T', T in nanoseconds of CLOCK_MONOTONIC:\n"
               "                      linked      just before its device-map entry is made\n"
               "                      first-input the first bytes from the tool were read\n"
               "                      final-jump  a jump after every block of its latest\n"
               "                                  erase (the phone holds its image)\n"
               "                      left        its entry removed and its line hung up\n"
               "                                  (--leave-after-jump or unplug-block)\n"
               "  --leave-after-jump MS  a phone is pulled out MS milliseconds after its\n"
               "                    final jump; a phone pulled out by a fault has left\n"
               "                    too. The program ends (after --flash-out) when every\n"
               "                    phone has left\n"
               "  --fault PHONE:KIND[:ARG[:ARG]]  a fault for phone PHONE (0, 1, ... or all);\n"
               "                    repeatable. Requests are counted from 0 in the order\n"
               "                    they arrive; block N is the one written at the erase\n"
               "                    start + N * 1024. KIND is one of:\n") +
           FaultKindsHelp() +
           "  --help, -h        show this text\n"
           "  --version         show the program's version\n"
           "\n"
           "Prints one line per phone, 'phone N: /dev/pts/X -> DIR/tfusbmdNN'.\n"

           "Exit status: 0 after a clean stop, 1 when a phone or file cannot be set up or\n"
           "written, 2 for bad options.\n";
}

}  // namespace tarnflow::phonesim
