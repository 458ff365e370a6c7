#include "Zarorove/Sorvo/FileFind.h"

#include "Sorvo/FileSystemInternal.h"

#include <cstring>
#include <string>

namespace Olvex {
namespace Sorvo {

/// The state of a search, shared by CFileFind and CFileFindEx.
struct FileFindInternal {
    int32_t m_findHandle = -1;
    FileInfo m_info;
    IFileSystem* m_opt = FileDefaultOpt::instance();
    std::string m_directory; // kept as std::string: nothing outside sees it

    FileFindInternal() { std::memset(&m_info, 0, sizeof m_info); }

    void hintDirectory() {
        size_t n = m_directory.size();
        if (n > sizeof m_info.name - 1)
            n = sizeof m_info.name - 1;
        std::memcpy(m_info.name, m_directory.data(), n);
        m_info.name[n] = '\0';
    }

    bool findFile(const char* pattern) {
        close();
        if (!pattern) {
            m_directory.clear();
            hintDirectory();
            return false;
        }
        const char* slash = std::strrchr(pattern, '/');
        if (slash)
            m_directory.assign(pattern, static_cast<size_t>(slash - pattern) + 1);
        else
            m_directory.clear();
        m_opt = getFileSystem(pattern);
        hintDirectory();
        m_findHandle = m_opt->findfirst(pattern, &m_info);
        return m_findHandle != -1;
    }

    bool findNextFile() {
        if (m_findHandle == -1)
            return false;
        hintDirectory();
        return m_opt->findnext(m_findHandle, &m_info) != -1;
    }

    void close() {
        if (m_findHandle == -1)
            return;
        m_opt->findclose(m_findHandle);
        m_findHandle = -1;
    }

    String fileName() const { return String(m_info.name); }
    std::string filePathText() const {
        std::string path(m_directory);
        path += m_info.name;
        return path;
    }
    String filePath() const {
        std::string path = filePathText();
        return String(path.data(), path.size());
    }
};

CFileFind::CFileFind() : m_internal(new FileFindInternal) {}
CFileFind::~CFileFind() {
    m_internal->close();
    delete m_internal;
}
bool CFileFind::findFile(const char* pattern) { return m_internal->findFile(pattern); }
bool CFileFind::findNextFile() { return m_internal->findNextFile(); }
void CFileFind::close() { m_internal->close(); }
uint64_t CFileFind::getLength() { return m_internal->m_info.size; }
std::string CFileFind::getFileName() {
    String s = m_internal->fileName();
    return std::string(s.data(), s.size());
}
std::string CFileFind::getFilePath() { return m_internal->filePathText(); }
bool CFileFind::isReadOnly() { return (m_internal->m_info.attrib & 0x01) != 0; }
bool CFileFind::isDirectory() { return (m_internal->m_info.attrib & 0x10) != 0; }
bool CFileFind::isHidden() { return (m_internal->m_info.attrib & 0x02) != 0; }
bool CFileFind::isNormal() { return m_internal->m_info.attrib == 0; }

CFileFindEx::CFileFindEx() : m_internal(new FileFindInternal) {}
CFileFindEx::~CFileFindEx() {
    m_internal->close();
    delete m_internal;
}
bool CFileFindEx::findFile(const char* pattern) { return m_internal->findFile(pattern); }
bool CFileFindEx::findNextFile() { return m_internal->findNextFile(); }
void CFileFindEx::close() { m_internal->close(); }
uint64_t CFileFindEx::getLength() { return m_internal->m_info.size; }
String CFileFindEx::getFileName() { return m_internal->fileName(); }
String CFileFindEx::getFilePath() { return m_internal->filePath(); }
bool CFileFindEx::isReadOnly() { return (m_internal->m_info.attrib & 0x01) != 0; }
bool CFileFindEx::isDirectory() { return (m_internal->m_info.attrib & 0x10) != 0; }
bool CFileFindEx::isHidden() { return (m_internal->m_info.attrib & 0x02) != 0; }
bool CFileFindEx::isNormal() { return m_internal->m_info.attrib == 0; }

} // namespace Sorvo
} // namespace Olvex
