// ConfinedDirStream: extraction of a tar stream that never writes outside
// its root directory.
//
// Every entry is created by a *at call on a descriptor of its parent
// directory, and that descriptor is opened beneath the root with openat2's
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, or, where the kernel refuses
// openat2, by a walk over the path one component at a time with
// O_NOFOLLOW.  Names that are absolute or contain "..", and paths that pass
// through a symbolic link, are refused.  Symbolic links are created as
// stored (they are never followed afterwards); hard links are made only to
// entries beneath the root.  Directories get their modes and times once
// the walk is over, so that a read-only directory can still be filled.
#include "apt_inst.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Set once openat2 is found missing or filtered; the walk serves then.
bool openat2_refused = false;

// A directory descriptor that may be the root, which is not closed here.
struct Dir {
    int fd = -1;
    bool owned = false;
    Dir() = default;
    Dir(int fd, bool owned) : fd(fd), owned(owned) {}
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;
    Dir(Dir &&o) noexcept : fd(o.fd), owned(o.owned) { o.owned = false; }
    Dir &operator=(Dir &&o) noexcept
    {
        std::swap(fd, o.fd);
        std::swap(owned, o.owned);
        return *this;
    }
    ~Dir()
    {
        if (owned && fd >= 0)
            close(fd);
    }
};

typedef std::vector<std::string> Components;

// The components of name beneath the root, "." and empty ones dropped;
// false for an absolute name or one with a ".." component.
bool Split(const char *name, Components &out)
{
    out.clear();
    if (name == nullptr || name[0] == '/')
        return false;
    const char *p = name;
    while (*p != '\0') {
        const char *end = strchrnul(p, '/');
        size_t len = end - p;
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (len > 0 && !(len == 1 && p[0] == '.'))
            out.emplace_back(p, len);
        p = *end == '/' ? end + 1 : end;
    }
    return true;
}

std::string Join(const Components &comps, size_t n)
{
    std::string path;
    for (size_t i = 0; i < n; i++) {
        if (i > 0)
            path += '/';
        path += comps[i];
    }
    return path;
}

int OpenAt2(int root, const char *path, int flags)
{
    struct open_how how;
    memset(&how, 0, sizeof(how));
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, path, &how, sizeof(how)));
}

// Opens the directory made of the first n components beneath root, the
// last one with flags (O_PATH, or O_RDONLY to change its attributes).
// With create, missing directories are made on the way.  fd is -1 with
// errno set on failure.
Dir OpenDir(int root, const Components &comps, size_t n, bool create, int flags = O_PATH)
{
    if (n == 0)
        return Dir(root, false);

    if (!openat2_refused) {
        int fd = OpenAt2(root, Join(comps, n).c_str(), flags | O_DIRECTORY);
        if (fd >= 0)
            return Dir(fd, true);
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG)
            openat2_refused = true;
        else if (errno != ENOENT || !create)
            return Dir();
    }

    Dir cur(root, false);
    for (size_t i = 0; i < n; i++) {
        const char *comp = comps[i].c_str();
        int how = (i + 1 == n ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat(cur.fd, comp, how);
        if (fd < 0 && errno == ENOENT && create) {
            if (mkdirat(cur.fd, comp, 0755) != 0 && errno != EEXIST)
                return Dir();
            fd = openat(cur.fd, comp, how);
        }
        if (fd < 0)
            return Dir();
        // O_PATH with O_NOFOLLOW would open a symbolic link itself.
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            close(fd);
            errno = ENOTDIR;
            return Dir();
        }
        cur = Dir(fd, true);
    }
    return cur;
}

bool Refuse(const char *name)
{
    return _error->Error("Refusing to extract %s: the name leads out of the target directory",
                         name);
}

// Makes room for a new entry: an old file, link or device is replaced, as
// tar does, so that nothing is written into an inode that some other path
// may share.
bool RemoveOld(int parent, const char *leaf, const char *name)
{
    if (unlinkat(parent, leaf, 0) == 0 || errno == ENOENT)
        return true;
    if (errno == EISDIR)
        return _error->Error("Cannot extract %s: a directory of that name exists", name);
    return _error->Errno("unlinkat", "Cannot replace %s", name);
}

bool Chown(int rc, const char *name)
{
    // Callers without the right to give files away keep their own ownership.
    if (rc != 0 && errno != EPERM)
        return _error->Errno("chown", "Failed to set the owner of %s", name);
    return true;
}

// Sets the mode of the node just made at leaf without following a symbolic
// link that another process may have put there since.  Without /proc the C
// library cannot change a mode without following; the mode is then set
// only if leaf is still no symbolic link.
bool ChmodNode(int parent, const char *leaf, mode_t mode)
{
    if (fchmodat(parent, leaf, mode, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno != EOPNOTSUPP)
        return false;
    struct stat st;
    if (fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    return fchmodat(parent, leaf, mode, 0) == 0;
}

struct timespec Times[2];

const struct timespec *TimesOf(unsigned long mtime)
{
    Times[0].tv_sec = Times[1].tv_sec = static_cast<time_t>(mtime);
    Times[0].tv_nsec = Times[1].tv_nsec = 0;
    return Times;
}
} // namespace

ConfinedDirStream::ConfinedDirStream(int root) : root(root) {}

ConfinedDirStream::~ConfinedDirStream()
{
    // A walk that stopped inside a file leaves it open.
    if (current >= 0)
        close(current);
    if (parent_fd >= 0)
        close(parent_fd);
}

bool ConfinedDirStream::DoItem(Item &Itm, int &Fd)
{
    Fd = -1;
    Components comps;
    if (!Split(Itm.Name, comps))
        return Refuse(Itm.Name);
    if (comps.empty()) {
        // The root keeps its own mode and owner.
        if (Itm.Type == Item::Directory)
            return true;
        return _error->Error("Refusing to extract %s: it names the target directory", Itm.Name);
    }
    // The parent of the last entry is reused when this one has the same:
    // no entry can take a directory's name from it (a directory is never
    // removed), so the name still leads to the directory opened.
    std::string parent_name = Join(comps, comps.size() - 1);
    Dir parent;
    if (parent_fd >= 0 && parent_name == parent_path) {
        parent = Dir(parent_fd, false);
    } else {
        parent = OpenDir(root, comps, comps.size() - 1, true);
        if (parent.fd < 0)
            return _error->Errno("openat", "Cannot open the directory of %s", Itm.Name);
        if (parent_fd >= 0)
            close(parent_fd);
        parent_fd = -1;
        if (parent.owned) {
            parent_fd = parent.fd;
            parent_path = std::move(parent_name);
            parent.owned = false;
        }
    }
    const char *leaf = comps.back().c_str();
    mode_t mode = Itm.Mode & 07777;

    switch (Itm.Type) {
    case Item::File: {
        // Created anew.  Whatever has the name already is removed, but
        // only once creating fails for it: extracting into an emptied
        // directory seldom meets an old file.
        const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat(parent.fd, leaf, create, 0600);
        if (fd < 0 && errno == EEXIST) {
            if (!RemoveOld(parent.fd, leaf, Itm.Name))
                return false;
            fd = openat(parent.fd, leaf, create, 0600);
        }
        if (fd < 0)
            return _error->Errno("openat", "Failed to write file %s", Itm.Name);
        // The extractor writes only to descriptors above 0.
        if (fd < 3) {
            int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            close(fd);
            if (high < 0)
                return _error->Errno("fcntl", "Failed to write file %s", Itm.Name);
            fd = high;
        }
        current = fd;
        // The mode is set once the data is written (FinishedFile): changing
        // the owner, and writing without the right to keep them, clear the
        // set-user-ID and set-group-ID bits.
        if (!Chown(fchown(fd, Itm.UID, Itm.GID), Itm.Name))
            return false;
        Fd = fd;
        return true;
    }
    case Item::Directory: {
        if (mkdirat(parent.fd, leaf, 0700) != 0) {
            struct stat st;
            if (errno != EEXIST)
                return _error->Errno("mkdirat", "Failed to create directory %s", Itm.Name);
            if (fstatat(parent.fd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                return _error->Error("Cannot extract %s: something else of that name exists",
                                     Itm.Name);
        }
        if (!Chown(fchownat(parent.fd, leaf, Itm.UID, Itm.GID, AT_SYMLINK_NOFOLLOW), Itm.Name))
            return false;
        dirs.push_back({Join(comps, comps.size()), Itm.Mode, Itm.MTime});
        return true;
    }
    case Item::SymbolicLink:
        if (!RemoveOld(parent.fd, leaf, Itm.Name))
            return false;
        if (symlinkat(Itm.LinkTarget, parent.fd, leaf) != 0)
            return _error->Errno("symlinkat", "Failed to create symbolic link %s", Itm.Name);
        if (!Chown(fchownat(parent.fd, leaf, Itm.UID, Itm.GID, AT_SYMLINK_NOFOLLOW), Itm.Name))
            return false;
        if (utimensat(parent.fd, leaf, TimesOf(Itm.MTime), AT_SYMLINK_NOFOLLOW) != 0)
            return _error->Errno("utimensat", "Failed to set the times of %s", Itm.Name);
        return true;
    case Item::HardLink: {
        Components target;
        if (!Split(Itm.LinkTarget, target) || target.empty())
            return _error->Error("Refusing to extract %s: its link target %s is not beneath the "
                                 "target directory",
                                 Itm.Name, Itm.LinkTarget);
        Dir target_parent = OpenDir(root, target, target.size() - 1, false);
        if (target_parent.fd < 0)
            return _error->Errno("openat", "Cannot find the link target %s of %s",
                                 Itm.LinkTarget, Itm.Name);
        if (!RemoveOld(parent.fd, leaf, Itm.Name))
            return false;
        if (linkat(target_parent.fd, target.back().c_str(), parent.fd, leaf, 0) != 0)
            return _error->Errno("linkat", "Failed to create hard link %s", Itm.Name);
        return true;
    }
    case Item::CharDevice:
    case Item::BlockDevice:
    case Item::FIFO: {
        mode_t type = Itm.Type == Item::CharDevice    ? S_IFCHR
                      : Itm.Type == Item::BlockDevice ? S_IFBLK
                                                      : S_IFIFO;
        if (!RemoveOld(parent.fd, leaf, Itm.Name))
            return false;
        if (mknodat(parent.fd, leaf, type | mode, makedev(Itm.Major, Itm.Minor)) != 0)
            return _error->Errno("mknodat", "Failed to create %s", Itm.Name);
        if (!Chown(fchownat(parent.fd, leaf, Itm.UID, Itm.GID, AT_SYMLINK_NOFOLLOW), Itm.Name))
            return false;
        if (!ChmodNode(parent.fd, leaf, mode))
            return _error->Errno("fchmodat", "Failed to set the mode of %s", Itm.Name);
        if (utimensat(parent.fd, leaf, TimesOf(Itm.MTime), AT_SYMLINK_NOFOLLOW) != 0)
            return _error->Errno("utimensat", "Failed to set the times of %s", Itm.Name);
        return true;
    }
    }
    return true;
}

bool ConfinedDirStream::FinishedFile(Item &Itm, int Fd)
{
    if (Fd < 0)
        return true;
    current = -1;
    bool ok = true;
    if (fchmod(Fd, Itm.Mode & 07777) != 0)
        ok = _error->Errno("fchmod", "Failed to set the mode of %s", Itm.Name);
    if (ok && futimens(Fd, TimesOf(Itm.MTime)) != 0)
        ok = _error->Errno("futimens", "Failed to set the times of %s", Itm.Name);
    if (close(Fd) != 0 && ok)
        ok = _error->Errno("close", "Failed to close file %s", Itm.Name);
    return ok;
}

bool ConfinedDirStream::Fail(Item &Itm, int Fd)
{
    int err = errno;
    if (Fd >= 0) {
        close(Fd);
        current = -1;
    }
    errno = err;
    return _error->Errno("write", "Failed to write file %s", Itm.Name);
}

bool ConfinedDirStream::Finish()
{
    bool ok = true;
    // Deepest first, so that a parent made unsearchable comes last.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        Components comps;
        Split(it->name.c_str(), comps);
        Dir dir = OpenDir(root, comps, comps.size(), false, O_RDONLY);
        if (dir.fd < 0 || fchmod(dir.fd, it->mode & 07777) != 0 ||
            futimens(dir.fd, TimesOf(it->mtime)) != 0)
            ok = _error->Errno("fchmod", "Failed to set the mode and times of %s",
                               it->name.c_str());
    }
    dirs.clear();
    return ok;
}
