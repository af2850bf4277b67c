// The files a run makes of its own in a folder it writes into (the
// rebuild's, the extraction's): .vorn-<token>.lock, held locked while the run
// lasts, and .vorn-<token>-<n>.part, its temporary files. A later run that
// finds the lock free knows the run was killed and removes its files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr char kOurStart[] = ".vorn-";
constexpr size_t kOurStartLength = 6;
constexpr size_t kTokenLength = 16;

// Whether a name has the form of a run's own files (in any case, for the
// folders that ignore it).
bool IsOurForm(const char* name);
bool IsToken(const std::string& s);
// A token no other run has: random where the host gives randomness.
std::string NewToken();
std::string LockName(const std::string& token);
// The open lock file `name` of the folder, locked, when its run is gone (its
// lock is free and the name still leads to it); -2 when there is no such
// file, else -1.
int LockOfGoneRun(int dir, const std::string& name);
// Takes a fresh token and a lock on .vorn-<token>.lock in `dir`: the open
// lock file (`locked` false when the folder's host has no locks: the run
// goes on, and later runs cannot tell it is gone), or -1 with errno.
int TakeRunLock(int dir, std::string& token, bool& locked);
// Writes all of `n` bytes; false with errno (ENOSPC for a write of nothing).
bool WriteAll(int fd, const uint8_t* data, int64_t n);

// The field of an ordered action's record that starts at `at`, up to the
// next zero byte (or the end); `at` moves past it.
std::string Field(const std::string& record, size_t& at);
