// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "sampleimages/CommandLine.h"
#include "sampleimages/SampleImages.h"

using namespace tarnflow::sample;

// Writes the sample images the demo and the benchmarks download.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    ProgramOptions options;
    std::string error;
    // Usage errors exit with 2 before the folder is touched.
    if (!ParseCommandLine(args, options, error)) {
        std::fprintf(stderr, "tarnflow-sample-images: %s (see tarnflow-sample-images --help)\n",
                     error.c_str());
        return 2;
    }
    if (options.action == ProgramOptions::Action::Help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (options.action == ProgramOptions::Action::Version) {
        std::printf("tarnflow-sample-images %s\n", tarnflow::kTarnflowVersion);
        return 0;
    }
    SampleSet paths;
    // codeKib is at most 65536 after parsing, so this is at most 64 MiB. The default 128 gives
    // 131072 bytes, exactly one window.
    if (!WriteSampleSet(options.folder, options.codeKib * 1024, paths)) {
        std::fprintf(stderr, "tarnflow-sample-images: cannot write sample images into %s\n",
                     options.folder.c_str());
        return 1;
    }
    // The paths are printed only when all nine files were written, one per line, in the order the
    // help text lists them.
    std::printf("%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n", paths.code.c_str(), paths.codeOld.c_str(),
                paths.font.c_str(), paths.vpxBoot.c_str(), paths.vpxCode.c_str(),
                paths.vpxFont.c_str(), paths.vpxContents.c_str(), paths.vpxLfs.c_str(),
                paths.vpxFactoryFs.c_str());
    return 0;
}
