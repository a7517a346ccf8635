/* The user and group database: root and nobody else. */

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>

static struct passwd root_user = {"root", "", 0, 0, "root", "/", "/bin/sh"};
/* Root's group has no members: an empty list, ended by its null. */
static char *no_members[] = {0};
static struct group root_group = {"root", "", 0, no_members};

static void *found(int is_root, void *record)
{
    if (is_root)
        return record;
    errno = ENOENT;
    return 0;
}

struct passwd *getpwnam(const char *name)
{
    return found(strcmp(name, "root") == 0, &root_user);
}

struct passwd *getpwuid(uid_t uid)
{
    return found(uid == 0, &root_user);
}

struct group *getgrnam(const char *name)
{
    return found(strcmp(name, "root") == 0, &root_group);
}

struct group *getgrgid(gid_t gid)
{
    return found(gid == 0, &root_group);
}
