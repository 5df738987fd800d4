/*
 * Walks a DICOM file's bytes into a map from tag to value extent, checking every header and length
 * against the bytes left before moving on. parse reads the explicit little-endian meta group to
 * find the transfer syntax and picks implicit VR, big endian or inflation from it. It then reads
 * the top-level headers and skips each value through skipValue and skipItems until the pixel data.
 * Encapsulated pixel data is cut into fragment extents by readFragments. items later reopens a
 * kept sequence extent with the byte order parse chose, so parse must run first.
 */
#include "data/dicomfile.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>

namespace dicom {

bool hasDicomPreamble(const uchar *data, qint64 size)
{
    // The four bytes after the 128-byte preamble need at least 132 bytes; a shorter buffer gives
    // false without being read.
    return size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0;
}

bool startsLikeDicom(const uchar *data, qint64 size)
{
    if (hasDicomPreamble(data, size))
        return true;
    // Files without the preamble begin with their first data element; its
    // group (little endian) is the file meta group or the identifying group.
    if (size < 8)
        return false;
    // For example, leading bytes 08 00 give group 0x0008.
    const int group = data[0] | (data[1] << 8);
    return group == 0x0002 || group == 0x0008;
}

// Reads the tag as group then element in the given byte order. The length is a 4-byte field after
// the tag (8 bytes in all) for implicit VR and the 0xfffe group, a 2-byte field at pos+6 for short
// explicit VRs, or a 4-byte field after two reserved bytes (12 bytes in all) for long ones. pos
// moves only on success.
bool DicomParser::header(qint64 &pos, bool explicitVr, bool be, Header &h, const char *&why) const
{
    if (size - pos < 8) {
        why = "the file ends inside an element";
        return false;
    }
    h.tag = uint32_t(u16(pos, be)) << 16 | uint32_t(u16(pos + 2, be));
    h.sequenceOfUnknown = false;
    if (!explicitVr || (h.tag >> 16) == 0xfffe) {
        // Items and delimiters carry no VR in any syntax.
        h.length = u32(pos + 4, be);
        pos += 8;
        return true;
    }
    const char v0 = char(data[pos + 4]), v1 = char(data[pos + 5]);
    // Anything but two capital letters is refused rather than guessed as implicit.
    if (v0 < 'A' || v0 > 'Z' || v1 < 'A' || v1 > 'Z') {
        why = "an element without a valid VR";
        return false;
    }
    static const char *const longForms[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    const bool longForm = std::any_of(std::begin(longForms), std::end(longForms),
                                      [&](const char *vr) { return vr[0] == v0 && vr[1] == v1; });
    if (longForm) {
        if (size - pos < 12) {
            why = "the file ends inside an element";
            return false;
        }
        h.length = u32(pos + 8, be);
        // Marks UN so that skipValue reads an undefined-length UN value as implicit little endian.
        h.sequenceOfUnknown = v0 == 'U' && v1 == 'N';
        pos += 12;
    } else {
        h.length = uint32_t(u16(pos + 6, be));
        pos += 8;
    }
    return true;
}

bool DicomParser::skipValue(qint64 &pos, const Header &h, bool explicitVr, bool be, int depth, const char *&why) const
{
    if (h.length != UndefinedLength) {
        // Compared in 64 bits, so a length near 0xffffffff cannot wrap past the check.
        if (qint64(h.length) > size - pos) {
            why = "an element runs past the end of the file";
            return false;
        }
        pos += h.length;
        return true;
    }
    // Each nested undefined-length sequence adds one level, so hostile nesting stops after
    // MaxDepth levels instead of exhausting the stack.
    if (depth >= MaxDepth) {
        why = "sequences nested too deep";
        return false;
    }
    // A sequence of undefined length; an unknown one holds implicit little endian.
    if (h.sequenceOfUnknown)
        return skipItems(pos, false, false, depth + 1, why);
    return skipItems(pos, explicitVr, be, depth + 1, why);
}

// Runs until the sequence's end mark. A defined-length item is skipped whole, while an
// undefined-length item is walked element by element. Any nested undefined-length sequence
// recurses through skipValue at depth+1.
bool DicomParser::skipItems(qint64 &pos, bool explicitVr, bool be, int depth, const char *&why) const
{
    for (;;) {
        Header item;
        if (!header(pos, explicitVr, be, item, why))
            return false;
        if (item.tag == SequenceEnd)
            return true;
        if (item.tag != Item) {
            why = "a sequence holds something other than items";
            return false;
        }
        if (item.length != UndefinedLength) {
            if (qint64(item.length) > size - pos) {
                why = "an item runs past the end of the file";
                return false;
            }
            pos += item.length;
            continue;
        }
        // An item of undefined length: its elements up to the item's end.
        for (;;) {
            Header h;
            if (!header(pos, explicitVr, be, h, why))
                return false;
            if (h.tag == ItemEnd)
                break;
            // Inside an item only ItemEnd may close it; a SequenceEnd or Item here is an error.
            if ((h.tag >> 16) == 0xfffe) {
                why = "a misplaced delimiter";
                return false;
            }
            if (!skipValue(pos, h, explicitVr, be, depth, why))
                return false;
        }
    }
}

// Fragment headers are always tag plus 4-byte length in the file's byte order, so VR is never read
// here. The first entry is the offset table. Each fragment needs a defined length within the file,
// up to MaxFragments.
bool DicomParser::readFragments(qint64 &pos, const char *&why)
{
    for (;;) {
        Header item;
        if (!header(pos, false, bigEndian, item, why))
            return false;
        if (item.tag == SequenceEnd)
            return true;
        if (item.tag != Item || item.length == UndefinedLength || qint64(item.length) > size - pos
            || fragments.size() >= MaxFragments) {
            why = "the compressed pixel data is not a sequence of fragments within the file";
            return false;
        }
        fragments.push_back({pos, qint64(item.length)});
        pos += item.length;
    }
}

// The first pos bytes are copied unchanged so earlier offsets stay valid. The rest is raw deflate
// (negative window bits, no zlib header), fed at most 1<<30 bytes at a time because avail_in is a
// uInt. Output grows one MiB chunk per pass.
bool DicomParser::inflateDataSet(qint64 pos, const char *&why)
{
    std::vector<uchar> out(data, data + pos);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        why = "the deflated data set could not be read";
        return false;
    }
    z.next_in = const_cast<Bytef *>(data + pos);
    qint64 left = size - pos;
    constexpr size_t Chunk = size_t(1) << 20;
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.avail_in == 0 && left > 0) {
            const uInt take = uInt(std::min<qint64>(left, 1 << 30));
            z.avail_in = take;
            left -= take;
        }
        const size_t before = out.size();
        // Checked before growing, so the output stops after at most MaxInflated (256 MiB) plus one
        // chunk.
        if (qint64(before) >= MaxInflated) {
            status = Z_MEM_ERROR;
            break;
        }
        out.resize(before + Chunk);
        z.next_out = out.data() + before;
        z.avail_out = uInt(Chunk);
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(before + (Chunk - z.avail_out));
        // No input left and no progress made: the data inflated so far is kept and accepted below.
        if (status == Z_BUF_ERROR && z.avail_in == 0 && left == 0)
            break; // the stream ends without its end mark
        // Any other buffer error only means inflate needs fresh buffers, which the next pass
        // supplies.
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END && status != Z_BUF_ERROR) {
        why = status == Z_MEM_ERROR ? "a deflated data set too large to read" : "the deflated data set is corrupt";
        return false;
    }
    // From here on, data and size describe the inflated copy, and every offset the parser records
    // refers to it.
    inflated = std::move(out);
    data = inflated.data();
    size = qint64(inflated.size());
    return true;
}

bool DicomParser::parse(const char *&why)
{
    qint64 pos = 0;
    if (size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0)
        pos = 132;
    // The file meta group is always explicit VR little endian.
    while (size - pos >= 8 && u16(pos, false) == 0x0002) {
        Header h;
        if (!header(pos, true, false, h, why))
            return false;
        if (h.length == UndefinedLength || qint64(h.length) > size - pos) {
            why = "the file meta information runs past the end of the file";
            return false;
        }
        if (h.tag == tagOf(0x0002, 0x0010)) {
            syntax = QByteArray(reinterpret_cast<const char *>(data + pos), qsizetype(h.length));
            syntax.replace('\0', ' ');
            syntax = syntax.trimmed();
        }
        pos += h.length;
    }
    // Implicit VR little endian and explicit big endian change the flags. Any other syntax,
    // including the compressed ones, keeps explicit little endian.
    if (syntax == "1.2.840.10008.1.2") {
        explicitVR = false;
    } else if (syntax == "1.2.840.10008.1.2.2") {
        bigEndian = true;
    } else if (syntax == "1.2.840.10008.1.2.1.99") {
        // Deflated explicit VR little endian: the rest of the file is one
        // raw deflate stream of the data set.
        if (!inflateDataSet(pos, why))
            return false;
    } else if (syntax.isEmpty()) {
        // No meta information (older files): explicit VR shows as two capitals.
        explicitVR = size - pos >= 6 && data[pos + 4] >= 'A' && data[pos + 4] <= 'Z' && data[pos + 5] >= 'A'
                     && data[pos + 5] <= 'Z';
    }
    while (pos < size) {
        Header h;
        if (!header(pos, explicitVR, bigEndian, h, why))
            return false;
        if ((h.tag >> 16) == 0xfffe) {
            why = "a delimiter outside any sequence";
            return false;
        }
        // Pixel data ends the walk. An undefined length means fragments follow and is recorded
        // with length 0. Bytes after the fragments' end mark are not read.
        if (h.tag == PixelData) {
            if (h.length == UndefinedLength) {
                encapsulated = true;
                elements[h.tag] = {pos, 0};
                return readFragments(pos, why);
            }
            if (qint64(h.length) > size - pos) {
                why = "the pixel data runs past the end of the file";
                return false;
            }
            elements[h.tag] = {pos, qint64(h.length)};
            return true; // what follows the pixels is not needed
        }
        // For an undefined-length sequence the recorded extent runs through its items and end
        // mark, which items() relies on to find SequenceEnd.
        const qint64 valueAt = pos;
        if (!skipValue(pos, h, explicitVR, bigEndian, 0, why))
            return false;
        // A sequence of undefined length is kept with its delimiter.
        elements[h.tag] = {valueAt, pos - valueAt};
    }
    return true;
}

// Values are skipped at depth 1, and every element must end within end. With delimited, the loop
// stops at ItemEnd instead.
bool DicomParser::itemElements(qint64 &pos, qint64 end, bool delimited, ElementMap &out, const char *&why) const
{
    while (pos < end) {
        Header h;
        if (!header(pos, explicitVR, bigEndian, h, why))
            return false;
        if (h.tag == ItemEnd && delimited)
            return true;
        if ((h.tag >> 16) == 0xfffe) {
            why = "a misplaced delimiter";
            return false;
        }
        const qint64 valueAt = pos;
        if (!skipValue(pos, h, explicitVR, bigEndian, 1, why))
            return false;
        if (pos > end) {
            why = "an element runs past its item";
            return false;
        }
        out[h.tag] = {valueAt, pos - valueAt};
    }
    // A delimited item that reaches end without its ItemEnd is refused.
    if (delimited) {
        why = "an item without its end";
        return false;
    }
    return true;
}

bool DicomParser::items(const Element &sequence, std::vector<ElementMap> &out, const char *&why) const
{
    out.clear();
    qint64 pos = sequence.offset;
    const qint64 end = sequence.offset + sequence.length;
    // Fewer than 8 bytes cannot hold another item header, so the walk ends there. An empty extent
    // gives no items and true.
    while (end - pos >= 8) {
        Header item;
        if (!header(pos, explicitVR, bigEndian, item, why))
            return false;
        if (item.tag == SequenceEnd)
            return true;
        if (item.tag != Item || out.size() >= MaxItems) {
            why = "a sequence holds something other than items";
            return false;
        }
        ElementMap elements;
        // An undefined-length item may extend to the sequence's end, while a defined one is held
        // to its own length.
        if (item.length == UndefinedLength) {
            if (!itemElements(pos, end, true, elements, why))
                return false;
        } else {
            if (qint64(item.length) > end - pos) {
                why = "an item runs past its sequence";
                return false;
            }
            const qint64 itemEnd = pos + item.length;
            if (!itemElements(pos, itemEnd, false, elements, why))
                return false;
        }
        out.push_back(std::move(elements));
    }
    return true;
}

} // namespace dicom
