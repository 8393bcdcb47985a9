// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "cli/PortList.h"
#include "cli/Summary.h"
#include "platform/Version.h"

// Options are tried in order: help, version, summary, port list, each only after a successful
// parse. So "--help --version" prints only the usage. A parse error prints the usage error and
// returns 2; anything else runs the download.
int main(int argc, char** argv) {
    // argv[0], the program name, is left out.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = tarnflow::cli::ParseOptions(args);
    if (parsed.ok && parsed.options.help) {
        std::fputs(tarnflow::cli::UsageText(), stdout);
        return 0;
    }
    if (parsed.ok && parsed.options.version) {
        std::printf("tarnflow-cli %s\n", tarnflow::kTarnflowVersion);
        return 0;
    }
    if (parsed.ok && parsed.options.summary) {
        return tarnflow::cli::RunSummary(parsed.options, std::time(nullptr), stdout, stderr);
    }
    if (parsed.ok && parsed.options.listPorts) {
        return tarnflow::cli::ListPorts();
    }
    if (!parsed.ok) {
        std::fputs(tarnflow::cli::UsageErrorText(parsed.error).c_str(), stderr);
        return 2;
    }
    return tarnflow::cli::RunDownload(parsed.options);
}
