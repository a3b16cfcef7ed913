#pragma once
// The collectors' work folder, <root>\path\tmp. While a result is filed its
// plain text passes through this folder; a run that ends before its
// results are committed leaves such files behind, and their messages are
// still on their queues. The folder's state at the last commit is noted
// beside it (<root>\path\.tmp.committed); at the next start, files that came after that note
// belong to results that are collected again and are removed, half-written
// files are removed. What a run keeps for an administrator goes to a
// folder of its own, said once when it is kept: a message that gives no
// result to <root>\path\kept, purged as many days after it was kept as the
// backups; a result that is kept nowhere else (no place for it, no name
// for it) to <root>\path\kept\results, which the client never purges. A
// file an earlier version kept in the work folder may be such a result: it
// is moved there too, and said, once.

#include <string>
#include <vector>

class CDataFile;

class CWorkFolder {
public:
    // Notes the folder's files as committed.
    static void NoteCommitted();
    // Run once at the start of a collection run; `places` are the folders
    // results are filed into, whose half-written files go too, except
    // those named in `waiting` (files a note still is to place). Returns the
    // files it reported.
    // A folder that nothing changed since an earlier run ended well (see
    // NoteSettled) cannot hold anything half-written and is not read.
    static std::vector<std::string>
    AccountForLeftovers(const std::vector<std::string>& places,
                        const std::vector<std::string>& waiting = {});
    // Run when a collection run ends well: notes how `places` stand now,
    // beside the work folder (<root>\path\.folders.settled).
    static void NoteSettled(const std::vector<std::string>& places);
    // Removes what SafeFile left half-written in `folder`, and files left
    // under a work name, but not those in `waiting`.
    static void RemoveHalfWritten(const std::string& folder,
                                  const std::vector<std::string>& waiting = {});

    static std::string Folder();
    // Where messages that gave no result are kept for an administrator.
    static std::string KeptFolder();
    // Where results are kept that the filing could keep nowhere else; made
    // when first asked for.
    static std::string KeptResultsFolder();
    // Moves a file into `folder` (the kept folder by default), under its
    // own name or, when that is taken, the name with "_1", "_2", ... before
    // its extension; the new path, empty when it could not be moved
    // (logged). Its last write becomes the day it was kept: the purge
    // counts from it.
    static std::string KeepAside(const std::string& path, const std::string& folder = {});
    // A name not yet taken in `folder`: `name`, or it with "_1", "_2", ...
    // before its extension.
    static std::string FreeName(const std::string& folder, const std::string& name);

    // The names that results with a name of the run's making (content of
    // no known kind, XML) were filed under, by the digest of the result's
    // bytes: noted beside the folder (<root>\path\.tmp.names) before the
    // result is filed, and forgotten once its message has left its queue.
    // A result that an earlier run filed but did not take off its queue
    // comes again and is filed under the name noted for it, so the
    // practice never sees the same result under two names.
    static std::string FiledName(const std::string& digest);
    static void NoteFiledName(const std::string& digest, const std::string& name);
    static void ForgetFiledNames(const std::vector<std::string>& digests);
    // The digest of a result's bytes (SHA-256, hexadecimal); empty when the
    // file cannot be read.
    static std::string DigestOf(CDataFile& file);
};
