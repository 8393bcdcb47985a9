// SPDX-License-Identifier: Apache-2.0
#include "sampleimages/CommandLine.h"

#include <cctype>

#include "platform/ProgramArgs.h"

namespace tarnflow::sample {

namespace {

// A whole number from 1 to kMaxCodeKib and nothing after it.
bool ToCodeKib(const std::string& text, size_t& kib) {
    // Text that is not a whole number gives 0 here, so it fails the range check just as 0 does.
    kib = WholeNumber<size_t>(text).value_or(0);
    return kib >= 1 && kib <= kMaxCodeKib;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, ProgramOptions& options,
                      std::string& error) {
    // Options are reset first, so the defaults hold for anything not given.
    options = {};
    // Help and version are looked for before anything else, so "--help -x" prints help rather than
    // an error.
    const InfoAsked asked = InfoAskedBy(args);
    if (asked != InfoAsked::None) {
        options.action = asked == InfoAsked::Help ? ProgramOptions::Action::Help
                                                  : ProgramOptions::Action::Version;
        return true;
    }
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        // After the folder, "-5" is a size out of range rather than an option.
        const bool negative =
            words.size() == 1 && arg.size() > 1 && std::isdigit(static_cast<unsigned char>(arg[1]));
        if (!arg.empty() && arg[0] == '-' && !negative) {
            error = "unknown option '" + arg + "'";
            // Only while no folder has been taken can the word be meant as a folder, so the ./
            // hint is added just then.
            if (words.empty()) {
                error += "; a FOLDER whose name begins with '-' is given as ./" + arg;
            }
            return false;
        }
        words.push_back(arg);
    }
    if (words.empty()) {
        error = "no FOLDER given";
        return false;
    }
    // words[2] is the first word past the two allowed.
    if (words.size() > 2) {
        error = "too many arguments: FOLDER and CODE_KIB at most, not '" + words[2] + "'";
        return false;
    }
    // With only one word, codeKib keeps its default of 128.
    if (words.size() == 2 && !ToCodeKib(words[1], options.codeKib)) {
        error = "CODE_KIB takes a whole number from 1 to " + std::to_string(kMaxCodeKib) +
                ", not '" + words[1] + "'";
        return false;
    }
    // The folder is set only after every check has passed.
    options.folder = words[0];
    return true;
}

// The sizes listed are the ones WriteSampleSet writes. Its rounding is why 129 KiB (132096 bytes)
// needs two 131072-byte windows and so gives 256 KiB.
std::string HelpText() {
    return "usage: tarnflow-sample-images FOLDER [CODE_KIB]\n"
           "       tarnflow-sample-images --help | --version\n"
           "\n"
           "Writes one sample image of every kind into FOLDER (made if missing) and prints\n"
           "their paths, one a line. The images are for the simulated phones of\n"
           "tarnflow-phonesim, not for real phones.\n"
           "\n"
           "  FOLDER        where the images go; a name that begins with '-' is given as\n"
           "                ./NAME\n"
           "  CODE_KIB      the Phone Code image's size in KiB, a whole number from 1 to\n"
           "                65536 (default 128), rounded up to a whole multiple of 128 KiB:\n"
           "                1, 96 and 128 give 128 KiB, 129 gives 256 KiB\n"
           "  --help, -h    show this text\n"
           "  --version     show the program's version\n"
           "\n"
           "The images written:\n"
           "  phone-code.bin         Phone Code, CODE_KIB rounded up\n"
           "  phone-code-old.bin     Phone Code (OLD) for --type compare: the same size,\n"
           "                         one byte changed in every second 128 KiB window from\n"
           "                         the second on (in the only window of a 128 KiB image)\n"
           "  phone-font.bin         Phone Font, 16 KiB\n"
           "  vpx-boot.bin           8 KiB\n"
           "  vpx-code.bin           24 KiB\n"
           "  vpx-font.bin           8 KiB\n"
           "  vpx-contents.rbin      10 KiB + 300 bytes\n"
           "  vpx-lfs.lfs            12 KiB\n"
           "  vpx-factoryfs.ffs      6 KiB + 1 byte\n"
           "\n"
           "Exit status: 0 every image was written, 1 FOLDER or an image cannot be written,\n"
           "2 bad usage (nothing is written).\n";
}

}  // namespace tarnflow::sample
