#include "engine/ahead.h"

#include "database/match.h"
#include "digest/md5.h"
#include "disk/atr.h"
#include "file/file.h"

#include <cstdlib>
#include <sys/stat.h>

void AheadFile::Release()
{
    std::free(Data);
    Data = nullptr;
    Length = 0;
    Digests.clear();
}

namespace {

// The whole file into memory; nothing when it cannot be read or is empty.
void ReadWhole(AheadFile& f, int64_t size)
{
    CFile file;
    if (!file.Open(f.HostPath.c_str()))
        return;
    const int64_t length = file.GetLength();
    if (length <= 0 || length > kAheadFileLimit || length != size)
        return; // changed since it was looked at: read in its turn
    f.Data = static_cast<uint8_t*>(std::malloc(size_t(length)));
    if (!f.Data)
        return;
    int64_t got = 0;
    while (got < length) {
        int done = 0;
        if (!file.Read(f.Data + got, int(length - got), &done) || done <= 0)
            break;
        got += done;
    }
    if (got == 0) {
        f.Release();
        return;
    }
    f.Length = got;
}

void Digest(Md5Job* jobs, AheadFile** owners, int n)
{
    Md5Many(jobs, n);
    for (int i = 0; i < n; i++) {
        KnownDigest known;
        known.Data = jobs[i].Data;
        known.Length = jobs[i].Length;
        for (int j = 0; j < 16; j++)
            known.Digest[j] = jobs[i].Digest[j];
        owners[i]->Digests.push_back(known);
    }
}

} // namespace

void ReadAhead(const RunSettings& settings, const Database& db, int mask, int depth,
               AheadFile* files, int count)
{
    if (depth > kMaxDepth)
        return;
    if (count > kAheadFiles)
        count = kAheadFiles;
    Md5Job jobs[kAheadFiles];
    AheadFile* owners[kAheadFiles];
    int n = 0;
    int64_t held = 0;
    for (int i = 0; i < count && n < kAheadFiles; i++) {
        AheadFile& f = files[i];
        if (!settings.Verbose && SkippedExtension(f.HostPath))
            continue;
        struct stat st;
        if (stat(f.HostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            st.st_size > kAheadFileLimit)
            continue;
        // Worth reading only when a digest of it or of its disk is needed.
        const int64_t size = st.st_size;
        if (held + size > kAheadBytes)
            break; // the rest are read in their turn
        if (!LookupMatters(db, settings, size) &&
            ((mask & kMaskAtr) || !LookupMatters(db, settings, size - 16)))
            continue;
        ReadWhole(f, size);
        held += f.Length;
        if (f.Data && LookupMatters(db, settings, f.Length)) {
            jobs[n] = {f.Data, f.Length, {}};
            owners[n++] = &f;
        }
    }
    Digest(jobs, owners, n);

    // A disk is digested when its file is not named whole (or -thorough
    // looks further): those lookups are made here as they will be in turn.
    n = 0;
    for (int i = 0; i < count; i++) {
        AheadFile& f = files[i];
        if (!f.Data || (mask & kMaskAtr))
            continue;
        if (!settings.Thorough && !f.Digests.empty() &&
            FindRecord(db, f.Length, f.Digests[0].Digest) >= 0)
            continue;
        int64_t offset = 0, length = 0;
        if (CAtr::PlainStore(f.Data, f.Length, offset, length) &&
            LookupMatters(db, settings, length)) {
            jobs[n] = {f.Data + offset, length, {}};
            owners[n++] = &f;
        }
    }
    Digest(jobs, owners, n);
}
