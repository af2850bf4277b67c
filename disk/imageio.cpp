// Host-file pieces shared by the image formats. The double-density repair
// looks for the empty 128-byte areas that each broken layout leaves behind.
#include "disk/imageio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_BINARY
// Where fcntl.h lacks the flag, 0 leaves the open flags unchanged.
#define O_BINARY 0
#endif

CreateResult CreateImageFile(CFile& file, const char* path, int overwrite)
{
    if (overwrite)
        return file.Create(path) ? CreateResult::Created : CreateResult::Failed;
    struct stat st;
    if (::lstat(path, &st) == 0)
        return CreateResult::Exists;
    // Storing the new descriptor over one still in use would lose the old one.
    if (file.IsOpen)
        return CreateResult::Failed;
    int fd;
    // A signal can interrupt open before it creates anything, so that case is tried again.
    do
        fd = ::open(path, O_RDWR | O_BINARY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    // EEXIST here means something appeared at the path after the lstat check.
    if (fd < 0)
        return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
    // The new, empty file is handed to the host file object as if Create had
    // opened it.
    file.Handle = fd;
    file.IsOpen = 1;
    file.LengthStale = 0;
    file.Pos = 0;
    file.Length = 0;
    return CreateResult::Created;
}

int WriteAll(CGenFile& file, const void* data, int count)
{
    int done = 0;
    return file.Write(data, count, &done) && done == count;
}

void DiscardImageFile(CFile& file, const char* path)
{
    struct stat st;
    // The type is asked of the open descriptor, not the path, and before Close gives the
    // descriptor up.
    const bool regular = file.IsOpen && ::fstat(file.Handle, &st) == 0 && S_ISREG(st.st_mode);
    file.Close();
    if (regular)
        ::unlink(path);
}

// A disk with slots under 128 bytes fails at sector 1, since a boot record would run past its
// slot. A disk without sectors writes nothing and succeeds.
int WriteImageSectors(CDisk& disk, CGenFile& file)
{
    const int size = disk.GetSectorSize();
    for (int k = 1; k <= disk.GetSectorCount(); k++) {
        const uint8_t* slot = disk.SectorData(k);
        const int n = k <= 3 ? 128 : size;
        if (!slot || n > size || !WriteAll(file, slot, n))
            return 0;
    }
    return 1;
}

namespace {

// Reads `count` bytes at `offset`; what the file does not have becomes zero.
void ReadAt(CGenFile& file, int64_t offset, int64_t fileLength, uint8_t* buffer, int count)
{
    // Stays 0 when the offset is outside the file, such as fileLength - 384 = -84 in a file of 300
    // bytes; the whole buffer is then zeroed.
    int got = 0;
    if (offset >= 0 && offset < fileLength && file.Seek(offset, 0) == offset) {
        if (!file.Read(buffer, count, &got) || got < 0)
            got = 0;
    }
    if (got < count)
        std::memset(buffer + got, 0, size_t(count - got));
}

int WindowBlank(CGenFile& file, int64_t offset, int64_t fileLength)
{
    uint8_t window[128];
    ReadAt(file, offset, fileLength, window, 128);
    return ADisk::IsBlank(window, 128);
}

} // namespace

int GuessDdLayout(CGenFile& file, int64_t dataStart, int64_t fileLength)
{
    // With 256-byte boot slots the data lies at 0, 256 and 512, so the unused halves are at 128,
    // 384 and 640. With three packed boot sectors, the empty area covers 384 to 767 instead.
    const int w1 = WindowBlank(file, dataStart + 128, fileLength); // gap after sector 1
    const int w2 = WindowBlank(file, dataStart + 384, fileLength); // gap 2 / first empty sector
    const int w3 = WindowBlank(file, dataStart + 512, fileLength); // second empty sector
    const int w4 = WindowBlank(file, dataStart + 640, fileLength); // gap 3 / third empty sector
    const int t1 = WindowBlank(file, fileLength - 384, fileLength);
    const int t2 = WindowBlank(file, fileLength - 256, fileLength);
    const int t3 = WindowBlank(file, fileLength - 128, fileLength);
    // The order decides ties: if all windows are blank, the gap layout wins. w3 is left out
    // because offset 512 holds the third boot sector there.
    if (w1 && w2 && w4)
        return kLayoutGaps;
    if (w2 && w3 && w4)
        return kLayoutEmptyAfter;
    if (t1 && t2 && t3)
        return kLayoutEmptyAtEnd;
    return kLayoutPlain;
}

// Sector 5 of a plain image with 256-byte sectors lies at 384 + 1 * 256 = 640; with gaps or an
// empty area after the boot sectors it lies at 768 + 256 = 1024.
void ReadLaidOutSector(CGenFile& file, int64_t dataStart, int64_t fileLength, int layout,
                       int sectorSize, int k, uint8_t* buffer)
{
    int64_t offset;
    int count;
    if (k <= 3) {
        count = 128;
        offset = layout == kLayoutGaps ? int64_t(k - 1) * 256 : int64_t(k - 1) * 128;
    } else {
        // The repair layouts step by 256 bytes whatever sectorSize says, hence the minimum buffer
        // size.
        count = layout == kLayoutPlain ? sectorSize : 256;
        int64_t first = layout == kLayoutGaps || layout == kLayoutEmptyAfter ? 768 : 384;
        offset = first + int64_t(k - 4) * count;
    }
    ReadAt(file, dataStart + offset, fileLength, buffer, count);
}

int SaveImageFile(ADisk& disk, const char* tag, const char* path, int overwrite)
{
    CFile file;
    switch (CreateImageFile(file, path, overwrite)) {
    case CreateResult::Exists:
        disk.SetMessage("%s: File already exists! '%s'", tag, path);
        return 0;
    case CreateResult::Failed:
        disk.SetMessage("%s: Can't create '%s'", tag, path);
        return 0;
    case CreateResult::Created:
        break;
    }
    // No text is set here on failure, so a message left by SaveFile stays readable after the file
    // is discarded.
    if (!disk.SaveFile(file)) {
        DiscardImageFile(file, path);
        return 0;
    }
    file.Close();
    return 1;
}
