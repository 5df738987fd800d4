#ifndef NORV_TESTS_DICOMFIXTURES_H
#define NORV_TESTS_DICOMFIXTURES_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <gdcmFileMetaInformation.h>
#include <gdcmImage.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>
#include <gdcmWriter.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Small DICOM files written with GDCM at test time.
namespace dicomfixtures {

struct Tag
{
    uint16_t group;
    uint16_t element;
    gdcm::VR::VRType vr;
    QByteArray value; // empty: the element is left out
};

inline Tag slopeTag(const QByteArray &v) { return {0x0028, 0x1053, gdcm::VR::DS, v}; }
inline Tag interceptTag(const QByteArray &v) { return {0x0028, 0x1052, gdcm::VR::DS, v}; }
inline Tag positionTag(const QByteArray &v) { return {0x0020, 0x0032, gdcm::VR::DS, v}; }
inline Tag orientationTag(const QByteArray &v) { return {0x0020, 0x0037, gdcm::VR::DS, v}; }
inline Tag spacingTag(const QByteArray &v) { return {0x0028, 0x0030, gdcm::VR::DS, v}; }
inline Tag instanceTag(const QByteArray &v) { return {0x0020, 0x0013, gdcm::VR::IS, v}; }

struct Fixture
{
    int width = 5;
    int height = 4;
    int frames = 1;
    int samples = 1; // 3: RGB
    int planar = 0;  // with 3 samples: 1 for plane by plane
    int bitsAllocated = 16;
    int bitsStored = 16;
    bool isSigned = false;
    // The raw samples, row by row (and sample by sample), as stored.
    std::vector<int64_t> raw;
    gdcm::TransferSyntax::TSType syntax = gdcm::TransferSyntax::ExplicitVRLittleEndian;
    QList<Tag> tags; // set (or, with an empty value, removed) after writing
    // A sequence of undefined length before the image tags, holding an
    // item of undefined length that holds a sequence of its own.
    bool nestedSequence = false;
    // The data set deflated (transfer syntax 1.2.840.10008.1.2.1.99).
    bool deflated = false;
    // Functional groups, as an enhanced image has them: a position for
    // each frame, and the orientation, pixel spacing and rescale shared.
    std::vector<QByteArray> framePositions;
    QByteArray sharedOrientation;
    QByteArray sharedSpacing;
    QByteArray sharedIntercept;
    QByteArray sharedSlope;
};

inline gdcm::DataElement textElement(uint16_t group, uint16_t element, gdcm::VR::VRType vr, QByteArray v)
{
    if (v.size() % 2)
        v += ' ';
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(vr);
    de.SetByteValue(v.constData(), uint32_t(v.size()));
    return de;
}

// A sequence (undefined length) of one item (undefined length) holding
// element and, depth - 1 times over, a sequence like it.
inline gdcm::DataElement nestedSequence(int depth)
{
    gdcm::SmartPointer<gdcm::SequenceOfItems> items = new gdcm::SequenceOfItems;
    items->SetLengthToUndefined();
    gdcm::Item item;
    item.SetVLToUndefined();
    gdcm::DataElement uid(gdcm::Tag(0x0008, 0x1150));
    uid.SetVR(gdcm::VR::UI);
    uid.SetByteValue("1.2.840.10008.5.1.4.1.1.2", 26);
    item.GetNestedDataSet().Insert(uid);
    if (depth > 1)
        item.GetNestedDataSet().Insert(nestedSequence(depth - 1));
    items->AddItem(item);
    gdcm::DataElement sequence(gdcm::Tag(0x0008, depth > 1 ? 0x1140 : 0x1115));
    sequence.SetVR(gdcm::VR::SQ);
    sequence.SetValue(*items);
    sequence.SetVLToUndefined();
    return sequence;
}

// A sequence of items, each a data set, all of undefined length.
inline gdcm::DataElement sequenceOf(uint16_t group, uint16_t element, const std::vector<gdcm::DataSet> &sets)
{
    gdcm::SmartPointer<gdcm::SequenceOfItems> items = new gdcm::SequenceOfItems;
    items->SetLengthToUndefined();
    for (const gdcm::DataSet &set : sets) {
        gdcm::Item item;
        item.SetVLToUndefined();
        item.SetNestedDataSet(set);
        items->AddItem(item);
    }
    gdcm::DataElement sequence(gdcm::Tag(group, element));
    sequence.SetVR(gdcm::VR::SQ);
    sequence.SetValue(*items);
    sequence.SetVLToUndefined();
    return sequence;
}

// A functional group macro: a sequence of one item holding one element.
inline gdcm::DataElement macroOf(uint16_t group, uint16_t element, const gdcm::DataElement &inside)
{
    gdcm::DataSet set;
    set.Insert(inside);
    return sequenceOf(group, element, {set});
}

// Writes fixture to path; false (with why) when the library would not.
inline bool write(const QString &path, const Fixture &fixture, QString *why = nullptr)
{
    gdcm::Trace::SetWarning(false); // the writer's notes on missing tags
    const auto fail = [why](const char *text) {
        if (why)
            *why = QString::fromLatin1(text);
        return false;
    };
    const int bytes = fixture.bitsAllocated / 8;
    const size_t count = size_t(fixture.width) * size_t(fixture.height) * size_t(fixture.frames) * size_t(fixture.samples);
    if (fixture.raw.size() != count)
        return fail("raw sample count does not match the size");
    std::vector<char> pixels;
    if (fixture.bitsAllocated == 1) {
        // One bit a pixel, the first pixel in the lowest bit, rows not padded.
        pixels.assign((count + 7) / 8, 0);
        for (size_t i = 0; i < count; ++i)
            if (fixture.raw[i] & 1)
                pixels[i / 8] = char(uchar(pixels[i / 8]) | (1u << (i % 8)));
        if (pixels.size() % 2)
            pixels.push_back(0);
    } else {
        pixels.resize(count * size_t(bytes));
        for (size_t i = 0; i < count; ++i) {
            const uint32_t u = uint32_t(fixture.raw[i]);
            std::memcpy(pixels.data() + i * size_t(bytes), &u, size_t(bytes)); // little-endian host
        }
    }

    gdcm::SmartPointer<gdcm::Image> image = new gdcm::Image;
    image->SetNumberOfDimensions(fixture.frames > 1 ? 3 : 2);
    image->SetDimension(0, unsigned(fixture.width));
    image->SetDimension(1, unsigned(fixture.height));
    if (fixture.frames > 1)
        image->SetDimension(2, unsigned(fixture.frames));
    gdcm::PixelFormat pf(unsigned(fixture.samples), uint16_t(fixture.bitsAllocated), uint16_t(fixture.bitsStored),
                         uint16_t(fixture.bitsStored - 1), fixture.isSigned ? 1 : 0);
    image->SetPixelFormat(pf);
    image->SetPhotometricInterpretation(fixture.samples == 3 ? gdcm::PhotometricInterpretation::RGB
                                                          : gdcm::PhotometricInterpretation::MONOCHROME2);
    if (fixture.samples == 3)
        image->SetPlanarConfiguration(unsigned(fixture.planar));
    image->SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    gdcm::DataElement pixelData(gdcm::Tag(0x7fe0, 0x0010));
    pixelData.SetByteValue(pixels.data(), uint32_t(pixels.size()));
    image->SetDataElement(pixelData);

    const gdcm::TransferSyntax target(fixture.syntax);
    gdcm::ImageWriter imageWriter;
    const QByteArray file = QFile::encodeName(path);
    if (target != gdcm::TransferSyntax::ExplicitVRLittleEndian) {
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(target);
        change.SetInput(*image);
        if (!change.Change())
            return fail("the library could not change the transfer syntax");
        imageWriter.SetImage(change.GetOutput());
    } else {
        imageWriter.SetImage(*image);
    }
    imageWriter.SetFileName(file.constData());
    if (!imageWriter.Write())
        return fail("the image writer failed");

    // The tags as the test wants them, whatever the image writer made.
    gdcm::Reader reader;
    reader.SetFileName(file.constData());
    if (!reader.Read())
        return fail("the written file does not read back");
    gdcm::DataSet &ds = reader.GetFile().GetDataSet();
    for (const gdcm::Tag &t : {gdcm::Tag(0x0028, 0x1052), gdcm::Tag(0x0028, 0x1053), gdcm::Tag(0x0020, 0x0032),
                              gdcm::Tag(0x0020, 0x0037), gdcm::Tag(0x0028, 0x0030), gdcm::Tag(0x0020, 0x0013)})
        ds.Remove(t);
    for (const Tag &t : fixture.tags) {
        const gdcm::Tag tag(t.group, t.element);
        ds.Remove(tag);
        if (t.value.isEmpty())
            continue;
        QByteArray v = t.value;
        if (v.size() % 2)
            v += ' ';
        gdcm::DataElement de(tag);
        de.SetVR(t.vr);
        de.SetByteValue(v.constData(), uint32_t(v.size()));
        ds.Insert(de);
    }
    if (fixture.nestedSequence)
        ds.Insert(nestedSequence(3));
    if (!fixture.framePositions.empty()) {
        gdcm::DataSet shared;
        if (!fixture.sharedOrientation.isEmpty())
            shared.Insert(macroOf(0x0020, 0x9116, textElement(0x0020, 0x0037, gdcm::VR::DS, fixture.sharedOrientation)));
        if (!fixture.sharedSpacing.isEmpty())
            shared.Insert(macroOf(0x0028, 0x9110, textElement(0x0028, 0x0030, gdcm::VR::DS, fixture.sharedSpacing)));
        if (!fixture.sharedIntercept.isEmpty()) {
            gdcm::DataSet transform;
            transform.Insert(textElement(0x0028, 0x1052, gdcm::VR::DS, fixture.sharedIntercept));
            transform.Insert(textElement(0x0028, 0x1053, gdcm::VR::DS, fixture.sharedSlope));
            shared.Insert(sequenceOf(0x0028, 0x9145, {transform}));
        }
        // In place of the groups the image writer made for a volume.
        ds.Replace(sequenceOf(0x5200, 0x9229, {shared}));
        std::vector<gdcm::DataSet> frames;
        for (const QByteArray &position : fixture.framePositions) {
            gdcm::DataSet frame;
            frame.Insert(macroOf(0x0020, 0x9113, textElement(0x0020, 0x0032, gdcm::VR::DS, position)));
            frames.push_back(frame);
        }
        ds.Replace(sequenceOf(0x5200, 0x9230, frames));
    }
    if (fixture.deflated) {
        gdcm::FileMetaInformation &meta = reader.GetFile().GetHeader();
        meta.SetDataSetTransferSyntax(gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian);
        meta.Remove(gdcm::Tag(0x0002, 0x0010));
        meta.FillFromDataSet(ds);
    }
    gdcm::Writer writer;
    writer.SetFile(reader.GetFile());
    writer.SetFileName(file.constData());
    if (!writer.Write())
        return fail("the tags could not be written");
    return true;
}

// width x height samples counting up from first by step.
inline std::vector<int64_t> ramp(size_t count, int64_t first, int64_t step)
{
    std::vector<int64_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = first + int64_t(i) * step;
    return out;
}

} // namespace dicomfixtures

#endif
