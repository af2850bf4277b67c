// A sandbox that writes one file, runs vorn on it and looks for lines in
// what the run printed: the frame of the tests that walk an image format.
#pragma once
#include "builder/builder.h"
#include "disk/disk.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ScanTest : public ::testing::Test {
protected:
    VornSandbox Box;

    RunResult Scan(const std::string& name, const Bytes& file, std::vector<std::string> args = {})
    {
        WriteBytes(Box / name, file);
        args.push_back(name);
        RunResult r = Box.Run(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        return r;
    }

    bool Has(const RunResult& r, const std::string& line)
    {
        return r.Out.find(line) != std::string::npos;
    }
};

// The sector store of a disk, as its disk digest is made of it.
inline Bytes StoreOf(const CDisk& disk) { return Bytes(disk.Data, disk.Data + disk.DataSize); }
