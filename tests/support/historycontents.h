#pragma once

#include "backuphistory.h"
#include "testfiles.h"

#include <string>
#include <vector>

namespace testsupport {

// What the history holds of save: the bytes of every copy, oldest first.
inline std::vector<Bytes> HistoryContents(const app::BackupHistory& history,
                                          const std::string& save) {
    std::vector<Bytes> contents;
    for (const auto& copy : history.List(save)) {
        contents.push_back(ReadBytes(copy.path));
    }
    return contents;
}

} // namespace testsupport
