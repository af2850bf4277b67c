#include "engine/formats.h"

#include "disk/atr.h"
#include "disk/atx.h"
#include "disk/dcm.h"
#include "disk/pro.h"
#include "disk/scp.h"
#include "disk/xfd.h"
#include "engine/engine.h"
#include "fs/bas2boot.h"
#include "fs/boot.h"
#include "fs/dos2.h"
#include "fs/dos3.h"
#include "fs/dos4.h"
#include "fs/dosm.h"
#include "fs/doss.h"
#include "fs/dosxe.h"
#include "fs/howf.h"
#include "fs/jonw.h"
#include "fs/kboot.h"
#include "fs/litedos.h"

#include <new>

namespace {

template <class T> std::unique_ptr<ADisk> MakeDisk() { return std::unique_ptr<ADisk>(new (std::nothrow) T()); }
template <class T> std::unique_ptr<CFs> MakeFs() { return std::unique_ptr<CFs>(new (std::nothrow) T()); }

// A boot record that names every sector of the disk holds nothing the disk
// digest has not already covered.
bool BootDiffers(const ADisk& d) { return d.GetBootSectorCount() != d.GetSectorCount(); }
// The DOS layouts keep their directory at sector 361 and up.
bool DosSized(const ADisk& d) { return d.GetSectorCount() > 719; }
// LiteDOS disks begin at 368 sectors: the VTOC at 360 and directory sectors
// around it.
bool LiteSized(const ADisk& d) { return d.GetSectorCount() >= 368; }
// DOS 4 formats four disks only, each with its table in a place of its own.
bool Dos4Sized(const ADisk& d) { return CDos4::Formats(d); }
bool Always(const ADisk&) { return true; }

// Loader payloads are programs, never disks; DOS files may hold DCM, SCP,
// ATX or PRO images but not another raw disk; menu entries are rebuilt ATR
// disks.
int NoImages(int) { return kMaskAll; }
int NoRawDisks(int mask) { return mask | kMaskAtr | kMaskXfd; }
int NoArchives(int mask) { return mask | kMaskDcm | kMaskScp | kMaskAtx | kMaskPro; }

} // namespace

// Tried in this order, each on a fresh object; all are tried even when
// an earlier one loaded. ATR and XFD may repair a damaged image, choosing the
// repair themselves.
const ImageFormat kImageFormats[] = {
    {kMaskAtr, "atr", 1, 1, MakeDisk<CAtr>, CAtr::MayLoad},
    {kMaskXfd, "xfd", 1, 1, MakeDisk<CXfd>, CXfd::MayLoad},
    {kMaskDcm, "dcm", 0, 0, MakeDisk<CDcm>, CDcm::MayLoad},
    {kMaskScp, "scp", 0, 0, MakeDisk<CScp>, CScp::MayLoad},
    {kMaskAtx, "atx", 0, 0, MakeDisk<CAtx>, CAtx::MayLoad},
    {kMaskPro, "pro", 0, 0, MakeDisk<CPro>, CPro::MayLoad},
};
const int kImageFormatCount = int(sizeof kImageFormats / sizeof kImageFormats[0]);

bool SomeFormatMayLoad(int mask, const uint8_t* head, int64_t headLength, int64_t length)
{
    for (int i = 0; i < kImageFormatCount; i++)
        if (!(mask & kImageFormats[i].MaskBit) && kImageFormats[i].MayLoad(head, headLength, length))
            return true;
    return false;
}

// Every reader whose condition holds is tried, whether or not an earlier one
// recognised the disk.
const ProbeRow kProbeTable[] = {
    {"boot", BootDiffers, MakeFs<CBoot>, NoImages},
    {"dos2", DosSized, MakeFs<CDos2>, NoRawDisks},
    {"dosm", DosSized, MakeFs<CDosM>, NoRawDisks},
    {"doss", DosSized, MakeFs<CDosS>, NoRawDisks},
    {"dos3", DosSized, MakeFs<CDos3>, NoRawDisks},
    {"dosxe", DosSized, MakeFs<CDosXe>, NoRawDisks},
    {"lite", LiteSized, MakeFs<CLiteDos>, NoRawDisks},
    {"dos4", Dos4Sized, MakeFs<CDos4>, NoRawDisks},
    {"b2b", Always, MakeFs<CBas2Boot>, NoImages},
    {"howf", Always, MakeFs<CHowf>, NoArchives},
    {"jonw", Always, MakeFs<CJonw>, NoArchives},
    {"kboot", Always, MakeFs<CKBoot>, NoImages},
};
const int kProbeTableCount = int(sizeof kProbeTable / sizeof kProbeTable[0]);
