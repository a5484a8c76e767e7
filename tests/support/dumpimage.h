#pragma once

#include "qmxfileio.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The image as a save writes it, through a file in dir, without touching
// the file the dump names.
inline Bytes ImageOf(components::TQmxFileDump& dump, const TempDir& dir) {
    const std::string saved = dump.FileName();
    dump.SetFileName(dir.File("image-snapshot"));
    EXPECT_TRUE(dump.SaveFile()) << dump.ErrMsg();
    dump.SetFileName(saved);
    return ReadBytes(dir.File("image-snapshot"));
}

} // namespace testsupport
