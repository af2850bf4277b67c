// The check of the damaged-file tables of the DOS readers' tests: a disk
// with FILE.DAT (the file damaged) and AFTER.DAT (an intact one after it).
#pragma once
#include "builder/otherdos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// Mounted with reader Fs, FILE.DAT gives `length` bytes whose first `own`
// are the file's `data`, and the damage text `why`; AFTER.DAT is whole.
template <class Fs>
void ExpectDamagedRead(ADisk& disk, const Bytes& data, const Bytes& after, size_t length,
                       size_t own, const std::string& why)
{
    Fs fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    FsNode* node = FindNode(fs.GetRoot(), "FILE.DAT");
    ASSERT_NE(node, nullptr);
    const Bytes got = ExtractBytes(fs, node);
    ASSERT_EQ(got.size(), length);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(own), got.begin()));
    EXPECT_EQ(node->Damage, why);
    EXPECT_EQ(ExtractBytes(fs, FindNode(fs.GetRoot(), "AFTER.DAT")), after);
}
