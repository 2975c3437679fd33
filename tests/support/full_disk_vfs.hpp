/*
 * Makes SQLite believe the disk is full by registering a changed copy of its default file system
 * as the new default. Opening a main database goes to the real file system first, then swaps the
 * file's method table for a patched one whose xShmMap fails unless the index is read-only. SQLite
 * calls plain function pointers, so these callbacks find the real methods through one static
 * state, where a file is listed from its open to its close.
 */
#pragma once

#include <sqlite3.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora::testing {

// While it lives, SQLite's default file system behaves as on a full disk: the WAL index of a
// connection cannot grow (the I/O error SQLite reports there, with the cause `error`), while a
// connection that opened the index read-only ("readonly_shm") reads as usual. Connections opened
// before it keep working. One at a time.
class FullDiskVfs {
  public:
    explicit FullDiskVfs(int error = ENOSPC) {
        state().real = sqlite3_vfs_find(nullptr);
        state().error = error;
        // The copy keeps the real szOsFile, so the buffer SQLite allocates for a file is large
        // enough for the real xOpen to fill.
        m_vfs = *state().real;
        m_vfs.zName = "velmora-full-disk";
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = &open;
        m_vfs.xGetLastError = [](sqlite3_vfs*, int, char*) { return state().error; };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~FullDiskVfs() {
        // The real file system becomes the default again before this one is unregistered, so the
        // default is never left for SQLite to pick.
        sqlite3_vfs_register(state().real, 1);
        sqlite3_vfs_unregister(&m_vfs);
    }
    FullDiskVfs(const FullDiskVfs&) = delete;
    FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  private:
    struct File {
        const sqlite3_io_methods* real;
        bool readonly_index;
    };
    struct State {
        sqlite3_vfs* real = nullptr;
        int error = ENOSPC;
        std::mutex mutex;
        std::map<sqlite3_file*, File> files;
        std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> methods;
    };
    static State& state() {
        static State s;
        return s;
    }
    static File file_of(sqlite3_file* file) {
        std::lock_guard lock(state().mutex);
        return state().files.at(file);
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* out_flags) {
        auto& s = state();
        const int rc = s.real->xOpen(s.real, name, file, flags, out_flags);
        // Journals, WAL files and temporary files keep their real methods; only main database
        // files carry the shared-memory calls that have to fail.
        if (rc != SQLITE_OK || file->pMethods == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0) {
            return rc;
        }
        std::lock_guard lock(s.mutex);
        // One patched table serves all files with the same real table. The unique_ptr keeps its
        // address fixed while the map grows, as open files point at it.
        auto& patched = s.methods[file->pMethods];
        if (!patched) {
            patched = std::make_unique<sqlite3_io_methods>(*file->pMethods);
            patched->xShmMap = &shm_map;
            patched->xClose = &close;
        }
        s.files[file] = {file->pMethods, sqlite3_uri_boolean(name, "readonly_shm", 0) != 0};
        file->pMethods = patched.get();
        return rc;
    }
    static int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
        const auto f = file_of(file);
        if (!f.readonly_index) {
            errno = state().error;
            return SQLITE_IOERR_SHMSIZE;
        }
        return f.real->xShmMap(file, region, size, extend, out);
    }
    static int close(sqlite3_file* file) {
        // A copy is taken because the entry is erased before the real close, which must find its
        // own method table back in place.
        const auto f = file_of(file);
        {
            std::lock_guard lock(state().mutex);
            state().files.erase(file);
        }
        file->pMethods = f.real;
        return f.real->xClose(file);
    }

    sqlite3_vfs m_vfs{};
};

}  // namespace velmora::testing
