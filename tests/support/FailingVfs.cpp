/*
 * Registers a VFS that copies SQLite's default one and routes open, delete, access and the
 * per-file calls through FailingVfs::shouldFail(), which counts each of them and may return the
 * armed result code instead of forwarding. Each opened file is a File header followed by the real
 * VFS's own file in the same allocation. Arm it with failAt() or countOnly() after install(). The
 * control, sector-size, device and full-pathname calls are neither counted nor failed, so the
 * calls counted under countOnly() are the same ones that failAt() can hit.
 */
#include "tests/support/FailingVfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace faults {

namespace {

sqlite3_vfs *g_real = nullptr;
sqlite3_vfs g_vfs;

// Our file: SQLite's base struct first, then the real VFS's file right behind it.
struct File
{
    sqlite3_file base;
    sqlite3_file *real;
};

bool fail()
{
    return FailingVfs::install().shouldFail();
}

int code()
{
    return FailingVfs::install().resultCode();
}

int fileClose(sqlite3_file *f)
{
    // Close is never failed, so the real file is always released.
    sqlite3_file *real = reinterpret_cast<File *>(f)->real;
    return real->pMethods->xClose(real);
}

#define REAL reinterpret_cast<File *>(f)->real
int fileRead(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
{
    return fail() ? code() : REAL->pMethods->xRead(REAL, buffer, amount, offset);
}
int fileWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    return fail() ? code() : REAL->pMethods->xWrite(REAL, buffer, amount, offset);
}
int fileTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    return fail() ? code() : REAL->pMethods->xTruncate(REAL, size);
}
int fileSync(sqlite3_file *f, int flags)
{
    return fail() ? code() : REAL->pMethods->xSync(REAL, flags);
}
int fileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return fail() ? code() : REAL->pMethods->xFileSize(REAL, size);
}
int fileLock(sqlite3_file *f, int level)
{
    return fail() ? code() : REAL->pMethods->xLock(REAL, level);
}
int fileUnlock(sqlite3_file *f, int level)
{
    return fail() ? code() : REAL->pMethods->xUnlock(REAL, level);
}
int fileCheckReservedLock(sqlite3_file *f, int *out)
{
    return fail() ? code() : REAL->pMethods->xCheckReservedLock(REAL, out);
}
int fileControl(sqlite3_file *f, int op, void *arg)
{
    return REAL->pMethods->xFileControl(REAL, op, arg);
}
int fileSectorSize(sqlite3_file *f)
{
    return REAL->pMethods->xSectorSize(REAL);
}
int fileDeviceCharacteristics(sqlite3_file *f)
{
    return REAL->pMethods->xDeviceCharacteristics(REAL);
}
#undef REAL

// Version 1: no shared memory and no memory mapping, which a rollback journal does not need.
const sqlite3_io_methods g_methods = {
    1,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// SQLite sizes the buffer by szOsFile, which is the header plus the real file, so file + 1 is
// where the real file lives. pMethods starts null so that a failed open leaves nothing for SQLite
// to close; it is set only when the real VFS installed methods of its own.
int vfsOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<File *>(f);
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file *>(file + 1);
    if (fail())
        return code();
    int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
    if (file->real->pMethods)
        file->base.pMethods = &g_methods;
    return rc;
}

int vfsDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return fail() ? code() : g_real->xDelete(g_real, name, syncDir);
}

int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return fail() ? code() : g_real->xAccess(g_real, name, flags, out);
}

int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return g_real->xFullPathname(g_real, name, size, out);
}

} // namespace

FailingVfs &FailingVfs::install()
{
    static FailingVfs *instance = [] {
        g_real = sqlite3_vfs_find(nullptr);
        g_vfs = *g_real;
        g_vfs.iVersion = 1; // the calls below and the real VFS's clock, sleep and randomness
        g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
        g_vfs.zName = "kalvo-failing";
        g_vfs.pAppData = nullptr;
        g_vfs.xOpen = vfsOpen;
        g_vfs.xDelete = vfsDelete;
        g_vfs.xAccess = vfsAccess;
        g_vfs.xFullPathname = vfsFullPathname;
        // Passing 1 makes this the default VFS, so connections opened without a VFS name use it.
        if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK)
            std::abort();
        return new FailingVfs;
    }();
    return *instance;
}

void FailingVfs::failAt(long nth, int resultCode, bool persistent)
{
    // Resetting the count makes nth relative to now: with failAt(3, code), calls one and two pass
    // and the third returns code; with persistent set, the fourth, fifth and later calls fail as
    // well.
    m_calls = 0;
    m_failAt = nth;
    m_resultCode = resultCode;
    m_persistent = persistent;
    m_fired = false;
}

void FailingVfs::countOnly()
{
    failAt(0, 0);
}

void FailingVfs::disarm()
{
    m_failAt = 0;
}

// Every wrapped call counts, armed or not, so calls() also reports traffic after disarm(); an
// m_failAt of zero or below never fails.
bool FailingVfs::shouldFail()
{
    ++m_calls;
    if (m_failAt <= 0)
        return false;
    if (m_calls == m_failAt || (m_persistent && m_calls > m_failAt)) {
        m_fired = true;
        return true;
    }
    return false;
}

} // namespace faults
