// The include-version registry: every library built against the public
// header trees carries one record of the trees' repository locations and
// revisions; each record registers with the module's checker when the
// module's static objects are made, and the checker logs records that were
// built against different revisions of the same tree. Nothing here is
// exported.
#ifndef ZAROROVE_LEGACY_CHECKINCLUDEVERSION_H
#define ZAROROVE_LEGACY_CHECKINCLUDEVERSION_H

#include "Zarorove/Legacy/Mutex.h"

#include <list>
#include <utility>

/// One header tree of a record: borrowed texts that outlive the checker.
struct IncludeVersionEntry {
    const char* url;     ///< "URL: " and the tree's location (its last path component is the tree's name)
    const char* version; ///< the tree's revision as decimal text
};

/// A record object: registers its record when made.
class CCheckIncludeVersion {
public:
    /// Registers the record (borrowed, not copied) with the checker; a failed
    /// registration is logged and the process goes on.
    CCheckIncludeVersion(const char* libname, const IncludeVersionEntry* versions, int num);
    /// Does nothing; calling it keeps the record linked in.
    void touch();
};

/// The checker: the registered records in registration order.
class CCheckIncludeVersionInter {
public:
    struct IncludeVersionNode {
        const char* libname;
        const IncludeVersionEntry* versions; // borrowed
        int num;
    };
    /// A clash: the index of an entry in the earlier record and of the
    /// clashing entry in the new one.
    typedef std::pair<int, int> ErrorList;

    /// The checker of this module: made by the first call (while the library
    /// loads), destroyed when the library unloads. Takes no lock.
    static CCheckIncludeVersionInter* instance();

    CCheckIncludeVersionInter();
    virtual ~CCheckIncludeVersionInter();

    /// Registers one record; false when a revision is not a plain number or
    /// an earlier record names one of its locations with another revision.
    /// The record is kept either way.
    bool checkIncludeVersion(const char* libname, const IncludeVersionEntry* versions, int num);
    /// False when the two records name one location with different revisions.
    bool compareNode(const IncludeVersionNode& earlier, const IncludeVersionNode& later);
    /// True for a text of the digits '0' to '9' only, not empty; false for null.
    static bool isNumber(const char* text);
    /// Logs a summary of every record; when a registration failed, reports
    /// the broken precondition "m_matchFlag", which ends the process.
    void checkResult();

    /// For diagnostics: whether every registration succeeded, whether every
    /// revision was a plain number, and the registered records.
    bool matchFlag() const { return m_matchFlag; }
    bool selfFlag() const { return m_selfFlag; }
    const std::list<IncludeVersionNode>& nodes() const { return m_nodeList; }

private:
    CCheckIncludeVersionInter(const CCheckIncludeVersionInter&) = delete;
    CCheckIncludeVersionInter& operator=(const CCheckIncludeVersionInter&) = delete;

    std::list<IncludeVersionNode> m_nodeList;
    CMutex m_mutex;
    bool m_matchFlag;
    bool m_selfFlag;
};

/// Calls checkResult on the checker.
void checkIncludeVersionResult();

/// The library's own record, "Sorvo" with its four header trees; the first
/// static object the library makes.
extern CCheckIncludeVersion sorvoIncludeVersion;
/// Its entries: Component, Sorvo, Memory and Utils, in this order.
extern const IncludeVersionEntry sorvoIncludeVersionEntries[4];

#endif
