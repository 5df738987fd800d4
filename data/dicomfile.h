#ifndef NORV_DICOMFILE_H
#define NORV_DICOMFILE_H

// The structure of a DICOM file, walked with every length checked against
// the file, so that a truncated or garbled file is left out before anything
// trusts it. No codec library is seen here.

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <map>
#include <vector>

namespace dicom {

constexpr uint32_t tagOf(uint16_t group, uint16_t element)
{
    return uint32_t(group) << 16 | element;
}

constexpr uint32_t PixelData = tagOf(0x7fe0, 0x0010);
constexpr uint32_t Item = tagOf(0xfffe, 0xe000);
constexpr uint32_t ItemEnd = tagOf(0xfffe, 0xe00d);
constexpr uint32_t SequenceEnd = tagOf(0xfffe, 0xe0dd);
constexpr uint32_t UndefinedLength = 0xffffffffu;

// Whether the first bytes of a file (at least 132, when it has them) look
// like a DICOM file: the preamble's "DICM", or a first element of the file
// meta group or the identifying group.
bool startsLikeDicom(const uchar *data, qint64 size);
// "DICM" after the 128-byte preamble: a DICOM file, whatever the preamble holds.
bool hasDicomPreamble(const uchar *data, qint64 size);

// A data element's value within the file.
struct Element
{
    qint64 offset = 0;
    qint64 length = 0;
};

using ElementMap = std::map<uint32_t, Element>;

// The top-level elements of a DICOM file up to its pixel data. Every
// length is checked against the file; a sequence is kept as the extent of
// its items, which items() walks on request.
class DicomParser
{
public:
    DicomParser(const uchar *data, qint64 size)
        : data(data)
        , size(size)
    {
    }

    // False when the file is not well formed; why says how. A deflated
    // data set is inflated (at most MaxInflated bytes) and read from there.
    bool parse(const char *&why);
    static constexpr qint64 MaxInflated = qint64(1) << 28;

    bool explicitVR = true;
    bool bigEndian = false;
    QByteArray syntax; // the transfer syntax UID, trimmed
    ElementMap elements;
    bool encapsulated = false;
    std::vector<Element> fragments; // of encapsulated pixel data, offset table first

    bool has(uint32_t tag) const { return elements.count(tag) != 0; }
    // An unsigned short value (US), or fallback.
    int us(uint32_t tag, int fallback) const
    {
        const auto it = elements.find(tag);
        if (it == elements.end() || it->second.length < 2)
            return fallback;
        return u16(it->second.offset, bigEndian);
    }
    // The text of a string value with its padding (spaces, NULs) removed.
    QByteArray text(uint32_t tag) const { return text(elements, tag); }
    const uchar *at(qint64 offset) const { return data + offset; }

    // The text of an element of an item (or of the file), trimmed; empty
    // when absent.
    QByteArray text(const ElementMap &in, uint32_t tag) const
    {
        const auto it = in.find(tag);
        if (it == in.end())
            return {};
        QByteArray t(reinterpret_cast<const char *>(data + it->second.offset), qsizetype(it->second.length));
        t.replace('\0', ' ');
        return t.trimmed();
    }
    // The items of a sequence element, each as its elements; false (why
    // says how) when they are not well formed. At most MaxItems.
    bool items(const Element &sequence, std::vector<ElementMap> &out, const char *&why) const;
    static constexpr size_t MaxItems = size_t(1) << 20;

private:
    static constexpr int MaxDepth = 32;
    static constexpr size_t MaxFragments = size_t(1) << 20;

    int u16(qint64 at, bool be) const
    {
        return be ? (data[at] << 8 | data[at + 1]) : (data[at] | data[at + 1] << 8);
    }
    uint32_t u32(qint64 at, bool be) const
    {
        const uint32_t a = data[at], b = data[at + 1], c = data[at + 2], d = data[at + 3];
        return be ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
    }

    struct Header
    {
        uint32_t tag = 0;
        uint32_t length = 0;
        bool sequenceOfUnknown = false; // UN of undefined length: implicit VR inside
    };
    // Reads one element header at pos; false when it does not fit or is not one.
    bool header(qint64 &pos, bool explicitVr, bool be, Header &h, const char *&why) const;
    // Skips the value of the element whose header was just read.
    bool skipValue(qint64 &pos, const Header &h, bool explicitVr, bool be, int depth, const char *&why) const;
    bool skipItems(qint64 &pos, bool explicitVr, bool be, int depth, const char *&why) const;
    bool readFragments(qint64 &pos, const char *&why);
    // The elements from pos up to end (or an item's end mark), into out.
    bool itemElements(qint64 &pos, qint64 end, bool delimited, ElementMap &out, const char *&why) const;

    // Inflates the data set of a deflated file after the meta group at pos
    // into inflated, which the parser reads from then on.
    bool inflateDataSet(qint64 pos, const char *&why);

    const uchar *data;
    qint64 size;
    std::vector<uchar> inflated;
};

} // namespace dicom

#endif
