// The data files of volume headers (an NRRD or MetaImage header's data
// file, a NIfTI pair's image) beside them in a folder: read with their
// header, and no slice files of their own.

#include "data/slicereaders.h"
#include "data/volumefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

// The data files that the NRRD and MetaImage headers of one folder name, as
// absolute paths. A folder is looked at once, not once for each of its
// files: a folder of thousands of files beside a scan would otherwise take
// the square of their number. What was found is kept while the folder (its
// entries) and every header in it are as they were.
class NamedDataFiles
{
public:
    bool names(const QDir &folder, const QString &path)
    {
        const QString key = folder.absolutePath();
        const QDateTime folderTime = QFileInfo(key).lastModified();
        std::lock_guard<std::mutex> lock(m);
        auto it = folders.find(key);
        if (it == folders.end() || !it->second.stillHolds(folderTime)) {
            if (folders.size() >= MaxFolders)
                folders.clear();
            it = folders.insert_or_assign(key, look(folder, folderTime)).first;
        }
        return it->second.named.contains(path);
    }

private:
    static constexpr size_t MaxFolders = 64;
    struct Seen
    {
        QDateTime folderTime;
        std::vector<std::pair<QString, QDateTime>> headers;
        QSet<QString> named;
        bool stillHolds(const QDateTime &now) const
        {
            if (!now.isValid() || now != folderTime)
                return false;
            return std::all_of(headers.begin(), headers.end(),
                               [](const auto &h) { return QFileInfo(h.first).lastModified() == h.second; });
        }
    };

    static Seen look(const QDir &folder, const QDateTime &folderTime)
    {
        Seen seen;
        seen.folderTime = folderTime;
        const QStringList headers =
            folder.entryList({QStringLiteral("*.nhdr"), QStringLiteral("*.mhd")}, QDir::Files | QDir::Readable);
        for (const QString &name : headers.mid(0, 64)) {
            const QString headerPath = folder.filePath(name);
            QFile header(headerPath);
            seen.headers.emplace_back(headerPath, QFileInfo(headerPath).lastModified());
            if (!header.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : header.read(64 * 1024).split('\n')) {
                const QByteArray t = line.trimmed();
                QByteArray named;
                if (t.startsWith("data file:") || t.startsWith("datafile:"))
                    named = t.mid(t.indexOf(':') + 1).trimmed();
                else if (t.startsWith("ElementDataFile"))
                    named = t.mid(t.indexOf('=') + 1).trimmed();
                if (!named.isEmpty())
                    seen.named.insert(QFileInfo(dataFileOf(headerPath, QFile::decodeName(named))).absoluteFilePath());
            }
        }
        return seen;
    }

    std::mutex m;
    std::map<QString, Seen> folders;
};

} // namespace

bool dataOfHeaderBeside(const SliceFileHead &head)
{
    const QFileInfo info(head.path);
    const QDir folder = info.dir();
    // A NIfTI pair's image beside its header.
    if (head.suffix == "img" && QFileInfo(folder.filePath(info.completeBaseName() + QStringLiteral(".hdr"))).isFile())
        return true;
    // A file an NRRD or MetaImage header in the folder names.
    static NamedDataFiles named;
    return named.names(folder, info.absoluteFilePath());
}

bool readDataOfHeader(const SliceFileHead &, SliceSink &, SliceLoadControl &control)
{
    control.result = SliceLoad::DataOfHeader;
    return true;
}
