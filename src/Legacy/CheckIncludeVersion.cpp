#include "Legacy/CheckIncludeVersion.h"

#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Sorvo/VersionText.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using Olvex::Sorvo::CThread;

namespace {

const char kFile[] = "Src/CheckIncludeVersion";

// A null text reads as the empty one.
const char* text(const char* p) { return p ? p : ""; }

int entryCount(const IncludeVersionEntry* versions, int num) { return versions && num > 0 ? num : 0; }

// The location past its "URL: " label (and the blanks after it).
const char* address(const char* url) {
    const char* at = text(url);
    if (std::strncmp(at, "URL:", 4) == 0) {
        at += 4;
        while (*at == ' ' || *at == '\t')
            ++at;
    }
    return at;
}

// The text after the location's last '/'; "null" when it holds none.
const char* lastComponent(const char* url) {
    const char* slash = std::strrchr(text(url), '/');
    return slash ? slash + 1 : "null";
}

int revisionNumber(const char* version) { return Olvex::Sorvo::Detail::readDecimal(text(version), nullptr, nullptr); }

} // namespace

// ---- the library's own record ----------------------------------------------

const IncludeVersionEntry sorvoIncludeVersionEntries[4] = {
    {"URL: https://svn.olvex.example/zarorove/trunk/include/Component", "270264"},
    {"URL: https://svn.olvex.example/zarorove/trunk/include/Sorvo", "279799"},
    {"URL: https://svn.olvex.example/zarorove/trunk/include/Memory", "277527"},
    {"URL: https://svn.olvex.example/zarorove/trunk/include/Utils", "269948"},
};

// Made before every other static object of the library, so the checker that
// it creates is destroyed after all of them.
__attribute__((init_priority(101))) CCheckIncludeVersion sorvoIncludeVersion("Sorvo", sorvoIncludeVersionEntries, 4);

// ---- record objects ---------------------------------------------------------

CCheckIncludeVersion::CCheckIncludeVersion(const char* libname, const IncludeVersionEntry* versions, int num) {
    if (!CCheckIncludeVersionInter::instance()->checkIncludeVersion(libname, versions, num))
        Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, check include version failed, assert\n", kFile, 20,
                 static_cast<void*>(this), CThread::getCurrentThreadID());
}

void CCheckIncludeVersion::touch() {}

// ---- the checker ------------------------------------------------------------

CCheckIncludeVersionInter* CCheckIncludeVersionInter::instance() {
    static CCheckIncludeVersionInter checker;
    return &checker;
}

CCheckIncludeVersionInter::CCheckIncludeVersionInter()
    : m_mutex(CMutex::typeDefault), m_matchFlag(true), m_selfFlag(true) {}

CCheckIncludeVersionInter::~CCheckIncludeVersionInter() {}

bool CCheckIncludeVersionInter::isNumber(const char* text) {
    if (!text || !*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

bool CCheckIncludeVersionInter::checkIncludeVersion(const char* libname, const IncludeVersionEntry* versions,
                                                    int num) {
    CGuard guard(m_mutex);
    IncludeVersionNode node = {libname, versions, entryCount(versions, num)};

    Olvex::Sorvo::logInfo("check include version:%s\n", text(libname));
    std::vector<int> notNumbers;
    for (int i = 0; i < node.num; ++i) {
        Olvex::Sorvo::logInfo("%s %s\n", text(versions[i].url), text(versions[i].version));
        if (!isNumber(versions[i].version)) {
            if (notNumbers.empty())
                m_selfFlag = false;
            notNumbers.push_back(i);
        }
    }

    bool ok = true;
    if (!notNumbers.empty()) {
        Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, %s version error\n", kFile, 143, static_cast<void*>(this),
                 CThread::getCurrentThreadID(), text(libname));
        for (int i : notNumbers)
            Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, %s %s\n", kFile, 147, static_cast<void*>(this),
                     CThread::getCurrentThreadID(), text(versions[i].url), text(versions[i].version));
        ok = false;
    } else {
        for (const IncludeVersionNode& earlier : m_nodeList) {
            if (!compareNode(earlier, node)) {
                ok = false;
                break;
            }
        }
    }

    m_nodeList.push_back(node);
    if (!ok)
        m_matchFlag = false;
    return ok;
}

bool CCheckIncludeVersionInter::compareNode(const IncludeVersionNode& earlier, const IncludeVersionNode& later) {
    std::vector<ErrorList> clashes;
    for (int i = 0; i < entryCount(earlier.versions, earlier.num); ++i)
        for (int j = 0; j < entryCount(later.versions, later.num); ++j)
            if (std::strcmp(text(earlier.versions[i].url), text(later.versions[j].url)) == 0 &&
                std::strcmp(text(earlier.versions[i].version), text(later.versions[j].version)) != 0)
                clashes.push_back(ErrorList(i, j));
    if (clashes.empty())
        return true;

    Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, check include version failed\n", kFile, 91, static_cast<void*>(this),
             CThread::getCurrentThreadID());
    for (const ErrorList& clash : clashes) {
        const IncludeVersionEntry& first = earlier.versions[clash.first];
        const IncludeVersionEntry& second = later.versions[clash.second];
        Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, %s %s %s\n", kFile, 95, static_cast<void*>(this),
                 CThread::getCurrentThreadID(), text(earlier.libname), text(first.url), text(first.version));
        Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, %s %s %s\n", kFile, 96, static_cast<void*>(this),
                 CThread::getCurrentThreadID(), text(later.libname), text(second.url), text(second.version));
    }
    return false;
}

void CCheckIncludeVersionInter::checkResult() {
    if (m_matchFlag) {
        Olvex::Sorvo::logInfo("CCheckIncludeVersionInter::checkResult successful\n");
        return;
    }
    void* self = static_cast<void*>(this);
    Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, CCheckIncludeVersionInter::checkResult error:%s\n", kFile, 163, self,
             CThread::getCurrentThreadID(), m_selfFlag ? "match error" : "self error");

    if (!m_selfFlag) {
        Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, ----------------check include report start---------------\n", kFile, 250,
                 self, CThread::getCurrentThreadID());
        for (const IncludeVersionNode& node : m_nodeList)
            for (int i = 0; i < entryCount(node.versions, node.num); ++i)
                if (!isNumber(node.versions[i].version))
                    Olvex::Sorvo::logError("libname:%s, url:%s version:%s\n", text(node.libname), text(node.versions[i].url),
                             text(node.versions[i].version));
    } else {
        // The newest revision of every location, over all records.
        std::map<std::string, int> newest;
        for (const IncludeVersionNode& node : m_nodeList) {
            for (int i = 0; i < entryCount(node.versions, node.num); ++i) {
                int revision = revisionNumber(node.versions[i].version);
                auto found = newest.insert(std::make_pair(std::string(text(node.versions[i].url)), revision));
                if (!found.second && revision > found.first->second)
                    found.first->second = revision;
            }
        }
        Olvex::Sorvo::logInfo("--------include version all start---------\n");
        for (const auto& location : newest)
            Olvex::Sorvo::logInfo("%s %d\n", location.first.c_str(), location.second);
        Olvex::Sorvo::logInfo("--------include version all end---------\n");
        Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, ----------------check include report start---------------\n", kFile, 196,
                 self, CThread::getCurrentThreadID());

        for (const IncludeVersionNode& node : m_nodeList) {
            const int count = entryCount(node.versions, node.num);
            bool upToDate = true;
            for (int i = 0; i < count; ++i)
                if (revisionNumber(node.versions[i].version) != newest[text(node.versions[i].url)])
                    upToDate = false;
            if (upToDate) {
                Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, [%s], include is ok\n", kFile, 213, self,
                         CThread::getCurrentThreadID(), text(node.libname));
            } else {
                Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, [%s], include version suggest:\n", kFile, 217, self,
                         CThread::getCurrentThreadID(), text(node.libname));
                const size_t kTextLimit = 12799;
                std::string suggestion;
                for (int i = 0; i < count; ++i) {
                    const char* url = node.versions[i].url;
                    char line[1024];
                    int n = std::snprintf(line, sizeof line, "%s -r%d %s\n", lastComponent(url), newest[text(url)],
                                          address(url));
                    if (n < 0)
                        continue;
                    size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
                    if (suggestion.size() + length > kTextLimit)
                        length = kTextLimit - suggestion.size();
                    suggestion.append(line, length);
                }
                Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, \n%s", kFile, 243, self, CThread::getCurrentThreadID(),
                         suggestion.c_str());
            }
            Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, ------------------------------------\n", kFile, 245, self,
                     CThread::getCurrentThreadID());
        }
    }

    Olvex::Sorvo::logError("[%s:%d] this:%p tid:%d, ----------------check include report end---------------\n", kFile, 263, self,
             CThread::getCurrentThreadID());
    ZAROROVE_ASSERT(m_matchFlag, kFile, 264);
}

void checkIncludeVersionResult() { CCheckIncludeVersionInter::instance()->checkResult(); }
