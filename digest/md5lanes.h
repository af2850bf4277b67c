// Several MD5 digests side by side, one byte run per vector lane. MD5 is one
// long chain of dependent steps: a single run leaves most of the CPU idle,
// while four or eight independent runs fill it at nearly the same cost.
#pragma once
#include "digest/md5.h"

#include <cstddef>

// Whole 64-byte blocks through the one-run transform.
void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks);

// Skips the whole blocks of zeros at the start of a run of `blocks` blocks
// (a program's memory image is mostly zeros below it): sets `state` to what
// the transform makes of them from the initial state, from a table made
// once, and returns how many were skipped.
size_t Md5SkipZeros(const uint8_t* data, size_t blocks, uint32_t state[4]);

// Each fills every job's Digest and returns true, or returns false (doing
// nothing) where this build or this CPU lacks the instructions.
bool Md5Lanes4(Md5Job* jobs, int count); // SSE2
bool Md5Lanes8(Md5Job* jobs, int count); // AVX2
bool Md5Lanes8x2(Md5Job* jobs, int count); // AVX2, two sets of eight interleaved
bool Md5Lanes16(Md5Job* jobs, int count); // AVX-512
bool Md5Lanes16x2(Md5Job* jobs, int count); // AVX-512, two sets of sixteen interleaved

// `blocks` whole blocks of each of `count` runs side by side (at most 8, or
// 16), run k's bytes from data[k] and its transform state in states[k]; false
// (doing nothing) where this build or this CPU lacks the instructions.
bool Md5BlocksLanes8(uint32_t* const states[], const uint8_t* const data[], int count,
                     size_t blocks); // AVX2
bool Md5BlocksLanes16(uint32_t* const states[], const uint8_t* const data[], int count,
                      size_t blocks); // AVX-512

// Whether the CPU (and its operating system) runs AVX2, and AVX-512.
bool Md5HaveAvx2();
bool Md5HaveAvx512();
