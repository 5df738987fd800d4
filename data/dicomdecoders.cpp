#include "data/dicomdecoders.h"

#include <gdcmImage.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace dicom {

namespace {

// The library reports on standard error by default; the loader says in one
// line of its own why a file gave no slice.
void quietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
    });
}

// The compressed frame: the fragments after the offset table, joined.
std::vector<uchar> frameBytes(const EncodedFrame &file)
{
    std::vector<uchar> bytes;
    for (size_t i = 1; i < file.fragments.size(); ++i) {
        const uchar *p = file.at(file.fragments[i].offset);
        bytes.insert(bytes.end(), p, p + file.fragments[i].length);
    }
    return bytes;
}

// Decodes RLE Lossless pixel data (PS3.5 annex G): a header of segment
// offsets, then one PackBits-coded segment per byte of each sample, most
// significant byte first. Read here, with every count checked, rather than
// by GDCM's decoder, which gives up on corrupt streams by aborting.
const char *decodeRle(const EncodedFrame &file, const PixelLayout &layout, std::vector<uchar> &out)
{
    const std::vector<uchar> stream = frameBytes(file);
    const auto u32 = [&stream](size_t at) {
        return uint32_t(stream[at]) | uint32_t(stream[at + 1]) << 8 | uint32_t(stream[at + 2]) << 16
               | uint32_t(stream[at + 3]) << 24;
    };
    const size_t segments = size_t(layout.samples) * size_t(layout.bytes);
    if (stream.size() < 64 || u32(0) != segments)
        return "RLE data without one segment for each byte of a sample";
    const size_t cells = size_t(layout.cells());
    out.assign(size_t(layout.sampleBytes()), 0);
    for (size_t k = 0; k < segments; ++k) {
        const size_t begin = u32(4 + 4 * k);
        const size_t end = k + 1 < segments ? u32(8 + 4 * k) : stream.size();
        if (begin < 64 || begin > end || end > stream.size())
            return "RLE segments outside the data";
        // Segment k holds byte (bytes - 1 - k % bytes) of sample k / bytes,
        // for every pixel in turn.
        const size_t sample = k / size_t(layout.bytes);
        const size_t byte = size_t(layout.bytes) - 1 - k % size_t(layout.bytes);
        const size_t stride = size_t(layout.samples) * size_t(layout.bytes);
        uchar *target = out.data() + sample * size_t(layout.bytes) + byte;
        size_t done = 0;
        size_t at = begin;
        while (done < cells && at < end) {
            const int n = int(int8_t(stream[at++]));
            if (n >= 0) {
                const size_t count = size_t(n) + 1;
                if (count > end - at || count > cells - done)
                    return "an RLE segment runs past its end";
                for (size_t c = 0; c < count; ++c)
                    target[(done + c) * stride] = stream[at + c];
                at += count;
                done += count;
            } else if (n != -128) {
                const size_t count = size_t(1 - n);
                if (at >= end || count > cells - done)
                    return "an RLE segment runs past its end";
                const uchar v = stream[at++];
                for (size_t c = 0; c < count; ++c)
                    target[(done + c) * stride] = v;
                done += count;
            }
        }
        if (done != cells)
            return "an RLE segment is shorter than the image";
    }
    return nullptr;
}

// Compressed transfer syntaxes by decoder: JPEG 2000 (parts 1 and 2), and
// the JPEG family GDCM decodes (baseline, extended, lossless, JPEG-LS).
const char *const Jpeg2000Syntaxes[] = {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.92",
                                        "1.2.840.10008.1.2.4.93"};
const char *const JpegSyntaxes[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57",
                                    "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"};

// JPEG baseline and extended: the processes that code colour as YCbCr.
const char *const LossyJpegSyntaxes[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51"};

// Whether a JPEG stream of three components codes YCbCr, by the rule
// libjpeg decodes it with: a JFIF marker says YCbCr; an Adobe marker says
// by its transform flag; otherwise component ids R, G, B say RGB and any
// others YCbCr.
bool jpegHoldsYCbCr(const std::vector<uchar> &p)
{
    size_t at = 2;
    bool jfif = false, adobe = false;
    int transform = 0;
    while (at + 4 <= p.size()) {
        if (p[at] != 0xff) {
            ++at;
            continue;
        }
        const int marker = p[at + 1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > p.size())
            return true;
        const uchar *seg = p.data() + at + 4;
        const size_t segLength = length - 2;
        if (marker == 0xe0 && segLength >= 5 && std::memcmp(seg, "JFIF\0", 5) == 0)
            jfif = true;
        if (marker == 0xee && segLength >= 12 && std::memcmp(seg, "Adobe", 5) == 0) {
            adobe = true;
            transform = seg[11];
        }
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (jfif)
                return true;
            if (adobe)
                return transform != 0;
            if (segLength >= 6 + 3 * 3 && seg[5] == 3)
                return !(seg[6] == 'R' && seg[9] == 'G' && seg[12] == 'B');
            return true;
        }
        if (marker == 0xda)
            break;
        at += 2 + length;
    }
    return true;
}

template <size_t N>
bool isOneOf(const QByteArray &syntax, const char *const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&](const char *uid) { return syntax == uid; });
}

// JPEG 2000 pixel data, decoded with OpenJPEG directly: the code stream's
// own header is checked against the image tags before anything is decoded
// or copied (GDCM's JPEG 2000 glue trusts it, and writes past its buffer
// when the two disagree).
struct MemoryStream
{
    const uchar *data = nullptr;
    OPJ_SIZE_T size = 0;
    OPJ_SIZE_T pos = 0;
};

OPJ_SIZE_T readMemory(void *buffer, OPJ_SIZE_T count, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    if (m->pos >= m->size)
        return OPJ_SIZE_T(-1);
    count = std::min(count, m->size - m->pos);
    std::memcpy(buffer, m->data + m->pos, count);
    m->pos += count;
    return count;
}

OPJ_OFF_T skipMemory(OPJ_OFF_T count, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    const OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(OPJ_OFF_T(m->pos) + count, 0, OPJ_OFF_T(m->size));
    const OPJ_OFF_T moved = target - OPJ_OFF_T(m->pos);
    m->pos = OPJ_SIZE_T(target);
    return moved;
}

OPJ_BOOL seekMemory(OPJ_OFF_T to, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    if (to < 0 || OPJ_SIZE_T(to) > m->size)
        return OPJ_FALSE;
    m->pos = OPJ_SIZE_T(to);
    return OPJ_TRUE;
}

void quietOpenJpeg(const char *, void *) {}

const char *decodeJpeg2000(const EncodedFrame &file, const PixelLayout &layout, std::vector<uchar> &out,
                           QByteArray &model)
{
    const std::vector<uchar> bytes = frameBytes(file);
    static const uchar codestream[] = {0xff, 0x4f, 0xff, 0x51};
    static const uchar jp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
    OPJ_CODEC_FORMAT format;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), codestream, 4) == 0)
        format = OPJ_CODEC_J2K;
    else if (bytes.size() >= 8 && std::memcmp(bytes.data(), jp2, 8) == 0)
        format = OPJ_CODEC_JP2;
    else
        return "JPEG 2000 pixel data without a code stream";

    const std::unique_ptr<opj_codec_t, void (*)(opj_codec_t *)> codec(opj_create_decompress(format),
                                                                      opj_destroy_codec);
    if (!codec)
        throw std::bad_alloc();
    opj_set_error_handler(codec.get(), quietOpenJpeg, nullptr);
    opj_set_warning_handler(codec.get(), quietOpenJpeg, nullptr);
    opj_set_info_handler(codec.get(), quietOpenJpeg, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return "the JPEG 2000 decoder could not be set up";
    MemoryStream memory{bytes.data(), bytes.size(), 0};
    const std::unique_ptr<opj_stream_t, void (*)(opj_stream_t *)> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE), opj_stream_destroy);
    if (!stream)
        throw std::bad_alloc();
    opj_stream_set_read_function(stream.get(), readMemory);
    opj_stream_set_skip_function(stream.get(), skipMemory);
    opj_stream_set_seek_function(stream.get(), seekMemory);
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), memory.size);

    opj_image_t *raw = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &raw);
    const std::unique_ptr<opj_image_t, void (*)(opj_image_t *)> image(raw, opj_image_destroy);
    if (!headerRead || !image)
        return "the JPEG 2000 header could not be read";
    const auto matches = [&layout](const opj_image_t &im) {
        if (int(im.numcomps) != layout.samples || !im.comps || im.x1 <= im.x0 || im.y1 <= im.y0
            || im.x1 - im.x0 != OPJ_UINT32(layout.width) || im.y1 - im.y0 != OPJ_UINT32(layout.height))
            return false;
        for (OPJ_UINT32 c = 0; c < im.numcomps; ++c) {
            const opj_image_comp_t &comp = im.comps[c];
            if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > OPJ_UINT32(layout.bytes * 8))
                return false;
        }
        return true;
    };
    if (!matches(*image))
        return "a JPEG 2000 image of another size or layout than the tags say";
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return "the JPEG 2000 pixel data could not be decoded";
    if (!matches(*image))
        return "a JPEG 2000 image of another size or layout than the tags say";
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
        if (!image->comps[c].data || image->comps[c].w != OPJ_UINT32(layout.width)
            || image->comps[c].h != OPJ_UINT32(layout.height))
            return "the JPEG 2000 pixel data could not be decoded";

    out.assign(size_t(layout.sampleBytes()), 0);
    const size_t cells = size_t(layout.cells());
    for (int c = 0; c < layout.samples; ++c) {
        const OPJ_INT32 *values = image->comps[c].data;
        for (size_t i = 0; i < cells; ++i) {
            const uint32_t v = uint32_t(values[i]);
            uchar *target = out.data() + (i * size_t(layout.samples) + size_t(c)) * size_t(layout.bytes);
            for (int b = 0; b < layout.bytes; ++b)
                target[b] = uchar(v >> (8 * b));
        }
    }
    // The decoder undoes the colour transform of the code stream.
    if (model == "YBR_RCT" || model == "YBR_ICT")
        model = "RGB";
    return nullptr;
}

// The frame header of a JPEG or JPEG-LS stream (the first SOF marker)
// against the image tags: GDCM's JPEG decoders copy as many bytes as the
// tags describe from what the stream decodes to, whatever its size.
bool jpegFrameMatches(const EncodedFrame &file, const PixelLayout &layout)
{
    if (file.fragments.size() < 2)
        return false;
    const uchar *p = file.at(file.fragments[1].offset);
    const size_t n = size_t(file.fragments[1].length);
    if (n < 4 || p[0] != 0xff || p[1] != 0xd8)
        return false;
    // The header is walked up to the scan with every segment in its place:
    // GDCM's decoder gives up by aborting on some streams that have bytes
    // out of place between the segments (libjpeg only warns of them).
    bool frame = false;
    size_t at = 2;
    while (at + 4 <= n) {
        if (p[at] != 0xff)
            return false;
        const uchar marker = p[at + 1];
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            return false;
        // SOF0..SOF15 (not DHT, JPG or DAC), and SOF55 of JPEG-LS.
        if ((marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) || marker == 0xf7) {
            if (frame || length < 8)
                return false;
            const int precision = p[at + 4];
            const int height = p[at + 5] << 8 | p[at + 6];
            const int width = p[at + 7] << 8 | p[at + 8];
            const int components = p[at + 9];
            if (!(width == layout.width && height == layout.height && components == layout.samples && precision >= 2
                  && precision <= layout.bytes * 8))
                return false;
            frame = true;
        }
        if (marker == 0xda) // the scan: its data follows
            return frame;
        if (marker == 0xd9 || (marker >= 0xd0 && marker <= 0xd8) || marker == 0x01) // no segment of its own here
            return false;
        at += 2 + length;
    }
    return false;
}

// Decodes compressed pixel data with GDCM into little-endian samples, and
// tells the colour model they come in.
const char *decodeFragments(const EncodedFrame &file, const PixelLayout &layout, std::vector<uchar> &out,
                            QByteArray &model, bool &planar)
{
    const gdcm::TransferSyntax syntax(gdcm::TransferSyntax::GetTSType(file.syntax.constData()));
    if (!syntax.IsValid() || !syntax.IsEncapsulated())
        return "a transfer syntax that is not read";
    if (file.fragments.size() < 2)
        return "compressed pixel data without fragments";
    gdcm::PhotometricInterpretation::PIType pi = gdcm::PhotometricInterpretation::GetPIType(layout.model.constData());
    if (pi == gdcm::PhotometricInterpretation::UNKNOWN || pi == gdcm::PhotometricInterpretation::PI_END)
        pi = layout.samples == 3 ? gdcm::PhotometricInterpretation::RGB : gdcm::PhotometricInterpretation::MONOCHROME2;

    gdcm::Image image;
    image.SetNumberOfDimensions(2);
    image.SetDimension(0, unsigned(layout.width));
    image.SetDimension(1, unsigned(layout.height));
    image.SetPixelFormat(gdcm::PixelFormat(uint16_t(layout.samples), uint16_t(layout.bytes * 8),
                                           uint16_t(layout.bitsStored), uint16_t(layout.highBit),
                                           uint16_t(layout.isSigned ? 1 : 0)));
    image.SetPhotometricInterpretation(pi);
    if (layout.samples == 3)
        image.SetPlanarConfiguration(layout.planar ? 1 : 0);
    image.SetTransferSyntax(syntax);
    gdcm::SmartPointer<gdcm::SequenceOfFragments> fragments = new gdcm::SequenceOfFragments;
    // The first item is the offset table; the frame is the rest.
    for (size_t i = 1; i < file.fragments.size(); ++i) {
        gdcm::Fragment fragment;
        fragment.SetByteValue(reinterpret_cast<const char *>(file.at(file.fragments[i].offset)),
                              uint32_t(file.fragments[i].length));
        fragments->AddFragment(fragment);
    }
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetValue(*fragments);
    pixels.SetVLToUndefined();
    image.SetDataElement(pixels);
    if (qint64(image.GetBufferLength()) != layout.sampleBytes())
        return "the decoder expects another size";
    out.resize(size_t(layout.sampleBytes()));
    if (!image.GetBuffer(reinterpret_cast<char *>(out.data())))
        return "the compressed pixel data could not be decoded";
    // Decoders may deliver another colour model than the file states.
    model = QByteArray(gdcm::PhotometricInterpretation::GetPIString(image.GetPhotometricInterpretation()));
    model = model.trimmed();
    planar = layout.samples == 3 && image.GetPlanarConfiguration() == 1;
    return nullptr;
}

} // namespace

bool encodedFrames(const DicomParser &file, int frames, std::vector<EncodedFrame> &out)
{
    out.clear();
    if (file.fragments.empty() || frames < 1)
        return false;
    const Element table = file.fragments.front();
    const size_t count = file.fragments.size() - 1;
    if (frames == 1 || count == size_t(frames)) {
        // One frame of every fragment, or one fragment a frame.
        for (int k = 0; k < frames; ++k) {
            EncodedFrame f{file, file.syntax, {table}};
            if (frames == 1)
                f.fragments = file.fragments;
            else
                f.fragments.push_back(file.fragments[size_t(k) + 1]);
            out.push_back(std::move(f));
        }
        return true;
    }
    // The offset table: where each frame's first fragment item begins,
    // counted from the first fragment's item.
    if (count == 0 || table.length != qint64(frames) * 4)
        return false;
    const qint64 first = file.fragments[1].offset - 8;
    std::vector<qint64> starts;
    for (int k = 0; k < frames; ++k) {
        const uchar *p = file.at(table.offset + 4 * qint64(k));
        starts.push_back(qint64(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
        if (k > 0 && starts[size_t(k)] <= starts[size_t(k) - 1])
            return false;
    }
    if (starts.front() != 0)
        return false;
    size_t i = 1;
    for (int k = 0; k < frames; ++k) {
        const qint64 end = k + 1 < frames ? starts[size_t(k) + 1] : INT64_MAX;
        EncodedFrame f{file, file.syntax, {table}};
        for (; i < file.fragments.size() && file.fragments[i].offset - 8 - first < end; ++i) {
            if (file.fragments[i].offset - 8 - first < starts[size_t(k)])
                return false;
            f.fragments.push_back(file.fragments[i]);
        }
        if (f.fragments.size() < 2)
            return false;
        out.push_back(std::move(f));
    }
    return i == file.fragments.size();
}

const char *decodePixels(const EncodedFrame &file, const PixelLayout &layout, std::vector<uchar> &out,
                         QByteArray &model, bool &planar)
{
    quietLibrary();
    try {
        if (file.syntax == "1.2.840.10008.1.2.5") {
            planar = false; // the segments are interleaved into pixels here
            return decodeRle(file, layout, out);
        }
        if (isOneOf(file.syntax, Jpeg2000Syntaxes)) {
            planar = false;
            return decodeJpeg2000(file, layout, out, model);
        }
        if (isOneOf(file.syntax, JpegSyntaxes)) {
            if (!jpegFrameMatches(file, layout))
                return "a JPEG frame of another size or layout than the tags say";
            if (const char *failed = decodeFragments(file, layout, out, model, planar))
                return failed;
            if (layout.samples == 3 && isOneOf(file.syntax, LossyJpegSyntaxes)) {
                // The decoder hands back the stream's own colours, at full
                // resolution: YCbCr where the stream says so, whatever the
                // tags say (files labelled RGB often hold YCbCr).
                if (model == "YBR_FULL_422" || (model == "RGB" && jpegHoldsYCbCr(frameBytes(file))))
                    model = "YBR_FULL";
            }
            return nullptr;
        }
        return "a transfer syntax that is not read";
    } catch (const std::bad_alloc &) {
        throw;
    } catch (...) {
        return "the decoder failed on the pixel data";
    }
}

} // namespace dicom
