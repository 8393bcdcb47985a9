// SPDX-License-Identifier: Apache-2.0
#include "phonesim/FaultOption.h"

#include <cstdint>
#include <optional>

#include "platform/ProgramArgs.h"

namespace tarnflow::phonesim {

namespace {

using Fields = std::vector<std::string_view>;

// The text is split at each colon, keeping empty fields. "0:nak-failed:block:3:damaged" gives 0,
// nak-failed, block, 3, damaged, and "a::b" gives a, "" and b. When no colon is left, substr with
// npos - start takes the rest. The views point into `text` and are valid only while it lives.
Fields Split(std::string_view text) {
    Fields fields;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) {
            return fields;
        }
        start = colon + 1;
    }
}

// Only the four NAK kinds map to a value. Any other kind returns nullopt and goes to ParseSimple.
std::optional<AnswerFaultKind> NakKind(std::string_view kind) {
    if (kind == "nak-resend") {
        return AnswerFaultKind::NakResend;
    }
    if (kind == "nak-model") {
        return AnswerFaultKind::NakModelMismatch;
    }
    if (kind == "nak-invalid") {
        return AnswerFaultKind::NakInvalidCmd;
    }
    if (kind == "nak-failed") {
        return AnswerFaultKind::NakFailed;
    }
    return std::nullopt;
}

// The arguments are a target word, an index and, only for nak-invalid and nak-failed, a trailing
// "damaged". "nak-resend:request:4" gives a Request fault at index 4, while
// "nak-resend:request:4:damaged" is refused on its argument count.
bool ParseNak(AnswerFaultKind kind, const Fields& args, FaultSettings& out) {
    const bool mayBeDamaged =
        kind == AnswerFaultKind::NakInvalidCmd || kind == AnswerFaultKind::NakFailed;
    if (args.size() < 2 || args.size() > (mayBeDamaged ? 3u : 2u)) {
        return false;
    }
    // The default target is Request, so only "block" needs to change it. Any word other than those
    // two is refused.
    AnswerFault fault{kind};
    if (args[0] == "block") {
        fault.target = FaultTarget::Block;
    } else if (args[0] != "request") {
        return false;
    }
    const std::optional<uint32_t> index = WholeNumber<uint32_t>(args[1]);
    if (!index || (args.size() == 3 && args[2] != "damaged")) {
        return false;
    }
    fault.index = *index;
    fault.damaged = args.size() == 3;
    out.answerFaults.push_back(fault);
    return true;
}

// Kinds with no argument, or with one number (xoff-hold: two; flood: none or one).
bool ParseSimple(std::string_view kind, const Fields& args, FaultSettings& out) {
    // The flag is set before the argument count is checked. On false the caller throws `parsed`
    // away, so a refused "raw-xonxoff:1" changes nothing.
    if (kind == "raw-xonxoff" || kind == "xoff-during-erase") {
        (kind == "raw-xonxoff" ? out.rawXonXoff : out.xoffDuringErase) = true;
        return args.empty();
    }
    // "flood" with no argument means from the start. "flood:N" falls through to the single-number
    // path below.
    if (kind == "flood" && args.empty()) {
        out.floodAtStart = true;
        return true;
    }
    // Every remaining kind needs one or two arguments.
    if (args.empty() || args.size() > 2) {
        return false;
    }
    // Both numbers are required. "xoff-hold:3" leaves ms empty and is refused.
    if (kind == "xoff-hold") {
        const std::optional<uint32_t> place = WholeNumber<uint32_t>(args[0]);
        const std::optional<uint32_t> ms =
            args.size() == 2 ? WholeNumber<uint32_t>(args[1]) : std::nullopt;
        if (!place || !ms) {
            return false;
        }
        out.xoffHold = XoffHold{*place, *ms};
        return true;
    }
    const std::optional<uint32_t> n = WholeNumber<uint32_t>(args[0]);
    if (!n) {
        return false;
    }
    // The optional second field may only be "always". "lose-block-answer:5:always" gives a Lose
    // fault on Block 5 that applies every time.
    if (kind == "lose-block-answer") {
        if (args.size() == 2 && args[1] != "always") {
            return false;
        }
        out.answerFaults.push_back(
            {AnswerFaultKind::Lose, FaultTarget::Block, *n, args.size() == 2, false});
        return true;
    }
    // All kinds after this point take exactly one number.
    if (args.size() != 1) {
        return false;
    }
    if (kind == "silent-request") {
        out.silentFromRequest = n;
    } else if (kind == "silent-block") {
        out.silentFromBlock = n;
    } else if (kind == "unplug-block") {
        out.unplugAtBlock = n;
    } else if (kind == "flood") {
        out.floodFromRequest = n;
    } else if (kind == "slow-erase") {
        out.slowEraseMs = *n;
    } else if (kind == "damage-request-answer" || kind == "damage-block-answer") {
        const FaultTarget target =
            kind == "damage-block-answer" ? FaultTarget::Block : FaultTarget::Request;
        out.answerFaults.push_back({AnswerFaultKind::Damage, target, *n, false, false});
    } else {
        return false;
    }
    return true;
}

// Single-valued settings from a later fault replace earlier ones, flags are OR-ed, and answer
// faults are appended. Since the first matching answer fault applies, the one given earlier wins
// among those. For example, slow-erase:100 then slow-erase:50 leaves 50, but slow-erase:0 cannot
// clear an earlier value.
void Merge(const FaultSettings& add, FaultSettings& into) {
    if (add.silentFromRequest) {
        into.silentFromRequest = add.silentFromRequest;
    }
    if (add.silentFromBlock) {
        into.silentFromBlock = add.silentFromBlock;
    }
    if (add.unplugAtBlock) {
        into.unplugAtBlock = add.unplugAtBlock;
    }
    into.answerFaults.insert(into.answerFaults.end(), add.answerFaults.begin(),
                             add.answerFaults.end());
    if (add.slowEraseMs != 0) {
        into.slowEraseMs = add.slowEraseMs;
    }
    into.rawXonXoff = into.rawXonXoff || add.rawXonXoff;
    into.xoffDuringErase = into.xoffDuringErase || add.xoffDuringErase;
    if (add.xoffHold) {
        into.xoffHold = add.xoffHold;
    }
    if (add.floodFromRequest) {
        into.floodFromRequest = add.floodFromRequest;
    }
    into.floodAtStart = into.floodAtStart || add.floodAtStart;
}

}  // namespace

bool ApplyFaultOption(std::string_view text, std::vector<FaultSettings>& phones,
                      std::string& error) {
    const Fields fields = Split(text);
    // The error text is set up front so that every early return carries it; it is cleared only on
    // success.
    error = "bad fault '" + std::string(text) + "'";
    // At least a phone and a kind must be present; "0" alone is refused.
    if (fields.size() < 2) {
        return false;
    }
    const bool all = fields[0] == "all";
    const std::optional<uint32_t> phone = WholeNumber<uint32_t>(fields[0]);
    // The index must be below phones.size(), so the vector must already hold one entry per phone.
    if (!all && (!phone || *phone >= phones.size())) {
        error += ": no phone " + std::string(fields[0]);
        return false;
    }
    const std::string_view kind = fields[1];
    const Fields args(fields.begin() + 2, fields.end());
    FaultSettings parsed;
    const std::optional<AnswerFaultKind> nak = NakKind(kind);
    // The fault is parsed into a fresh settings object, so a refused fault leaves every phone's
    // settings untouched.
    if (!(nak ? ParseNak(*nak, args, parsed) : ParseSimple(kind, args, parsed))) {
        return false;
    }
    for (size_t i = 0; i < phones.size(); ++i) {
        // When `all` is true the || short-circuits, so *phone is only read when the check above
        // proved it holds a value.
        if (all || i == *phone) {
            Merge(parsed, phones[i]);
        }
    }
    error.clear();
    return true;
}

// The kind names listed here match the strings that NakKind and ParseSimple accept.
const char* FaultKindsHelp() {
    return "    silent-request:N          no answer to request N or anything after it\n"
           "    silent-block:N            no answer to block N or anything after it\n"
           "    lose-block-answer:N[:always]  block N written but not answered (the first\n"
           "                              time, or every time it comes)\n"
           "    damage-request-answer:N   request N carried out, answered 02 6A D2\n"
           "    damage-block-answer:N     block N written, answered with a wrong check value\n"
           "    nak-resend:(request|block):N  A1 00 00 instead of the answer, not carried out\n"
           "    nak-model:(request|block):N   A2 00 00 instead of the answer; only a warning,\n"
           "                              carried out all the same\n"
           "    nak-invalid:(request|block):N[:damaged]  A3 9E 4C (damaged: A3 9E 4D) instead\n"
           "                              of the answer, not carried out\n"
           "    nak-failed:(request|block):N[:damaged]   A4 00 00 (damaged: A4 00 01) instead\n"
           "                              of the answer, not carried out\n"
           "    slow-erase:MS             every erase is answered MS milliseconds late\n"
           "    unplug-block:N            the phone is pulled out when block N arrives\n"
           "    raw-xonxoff               0x11 and 0x13 sent unescaped in answers\n"
           "    xoff-during-erase         raw XOFF (0x13) when an erase starts, XON (0x11)\n"
           "                              when it ends, before its answer\n"
           "    xoff-hold:N:MS            raw XOFF (0x13) after the answer to block N, XON\n"
           "                              (0x11) MS milliseconds later; once\n"
           "    flood[:N]                 from request N on (unanswered), or from the start:\n"
           "                              no answers, only flags (0x7E) written without end\n";
}

}  // namespace tarnflow::phonesim
