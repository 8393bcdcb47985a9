// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace tarnflow {

// What WriteFileAtomically does with the file already at its path when the new one cannot be
// written.
enum class IfWriteFails {
    RemoveOld,  // a report: an earlier run's file must not be read as this run's record
    KeepOld,    // settings: the values already saved are better than none
};

// Writes `content` to a new file beside `path`, fsyncs it and renames it over `path`, so that a
// crash leaves either the old file or the whole new one, never a part. Missing folders are
// made; a symbolic link keeps pointing at the file it names, which is replaced; an existing
// file keeps its permissions. False with `error` set (the path and the reason) on failure; then
// no temporary file is left and, with RemoveOld, a regular file at `path` (the file a link
// names) is removed as well, which `error` says; with KeepOld it is left as it was.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error,
                         IfWriteFails ifFails = IfWriteFails::RemoveOld);

// True when a file can really be written beside `path` (the file a link names), without making
// folders: a temporary file there takes a few bytes, fsync and close, and is removed again, so
// a full or read-only file system is found before any work is done. False with `error` set (the
// path and the reason) when it cannot or when `path` is a folder. As the caller will then not
// write its report, a regular file already at `path` is removed on failure, which `error` says,
// so that an earlier run's report is not taken for this run's; a folder is never touched.
bool CanWriteFile(const std::string& path, std::string& error);

// The history file every download's report is appended to: TARNFLOW_HISTORY when set (empty
// turns the history off, returning empty), else $XDG_STATE_HOME/tarnflow/history.jsonl, else
// ~/.local/state/tarnflow/history.jsonl.
std::string HistoryFilePath();

// Appends `line` and a newline to the file, whole or not at all: one write to a file opened for
// appending, so that lines from several programs never interleave, under an advisory lock
// (flock) that programs appending at once share. A write the disk takes only in part is taken
// back by truncating the file to its earlier length. A file that does not end in a newline (a
// line cut by an older program, or an edit) gets one first, so the new line stands on its own.
// Creates the file and its folders as needed; false with `error` set on failure.
bool AppendLine(const std::string& path, const std::string& line, std::string& error);

}  // namespace tarnflow
