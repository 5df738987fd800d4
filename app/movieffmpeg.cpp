// MP4 and WebM movies through an ffmpeg program found at run time.

#include "app/movieffmpeg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// MP4 (H.264, yuv420p) and WebM (VP9) through ffmpeg: raw RGB frames piped
// to an ffmpeg program found on PATH, which writes a file beside the
// target, renamed into place once ffmpeg has ended well.
class FfmpegWriter : public MovieWriter
{
public:
    FfmpegWriter(MovieFormat format, const MovieOptions &o, int w, int h)
        : format(format), target(o.file), w(w), h(h), fps(o.fps)
    {
        const QFileInfo info(target);
        // The partial file sits hidden beside the target: "out/spin.mp4" writes to
        // "out/.spin.mp4.part", so the final rename stays within one folder.
        part = info.dir().filePath(QStringLiteral(".%1.part").arg(info.fileName()));
    }
    ~FfmpegWriter() override
    {
        // Unless finish() succeeded, a running ffmpeg is killed and waited for before its partial
        // file is removed.
        if (!done) {
            if (ffmpeg.state() != QProcess::NotRunning) {
                ffmpeg.kill();
                ffmpeg.waitForFinished(-1);
            }
            QFile::remove(part);
        }
    }
    bool start(QString &error)
    {
        // Looked up on PATH each time a writer starts.
        const QString program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (program.isEmpty()) {
            error = QStringLiteral("%1 needs an ffmpeg program on PATH, and there is none; without it norv-render "
                                   "writes a PNG series, .apng, .webp and .gif")
                        .arg(format == MovieFormat::Mp4 ? QStringLiteral(".mp4") : QStringLiteral(".webm"));
            return false;
        }
        // The folder must take the file: tell it now, not after the frames.
        QFile probe(part);
        // Opening for writing creates or empties the part file; ffmpeg later overwrites it because
        // of -y.
        if (!probe.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("cannot write %1: %2").arg(target, probe.errorString());
            return false;
        }
        probe.close();
        // ffmpeg reads headerless rgb24 frames of w x h from its standard input at the given rate.
        // Seventeen significant digits keep the fps as parsed.
        QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                         "-s", QStringLiteral("%1x%2").arg(w).arg(h), "-framerate", QString::number(fps, 'g', 17),
                         "-i", "pipe:0"};
        if (format == MovieFormat::Mp4) {
            // yuv420p needs even sides, so a 641 x 480 frame is padded to 642 x 480.
            if (w % 2 || h % 2)
                args << "-vf" << "pad=ceil(iw/2)*2:ceil(ih/2)*2";
            args << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << "-movflags" << "+faststart" << "-f" << "mp4";
        } else {
            // A bit rate of 0 together with -crf asks libvpx-vp9 for constant quality.
            args << "-c:v" << "libvpx-vp9" << "-pix_fmt" << "yuv420p" << "-b:v" << "0" << "-crf" << "30" << "-f"
                 << "webm";
        }
        args << part;
        ffmpeg.setProcessChannelMode(QProcess::SeparateChannels);
        ffmpeg.start(program, args);
        if (!ffmpeg.waitForStarted(-1)) {
            error = QStringLiteral("cannot run %1: %2").arg(program, ffmpeg.errorString());
            QFile::remove(part);
            return false;
        }
        return true;
    }
    bool add(const QImage &frame, QString &error) override
    {
        // Three bytes a pixel, sized as qsizetype so large frames don't overflow int.
        QByteArray rgb(qsizetype(w) * h * 3, Qt::Uninitialized);
        char *at = rgb.data();
        for (int y = 0; y < h; ++y) {
            // Each row is read as 32-bit QRgb, so the frame must be in a 32-bit format and at
            // least w x h.
            const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                *at++ = char(qRed(line[x]));
                *at++ = char(qGreen(line[x]));
                *at++ = char(qBlue(line[x]));
            }
        }
        // One frame on its way at a time.
        if (ffmpeg.write(rgb) != rgb.size() || !writtenAll()) {
            // A short write, or an ffmpeg that has stopped, ends the movie with ffmpeg's own
            // reason.
            error = failure();
            return false;
        }
        return true;
    }
    bool finish(QString &error) override
    {
        // Closing standard input tells ffmpeg the frames are over, so it can complete the file and
        // exit.
        ffmpeg.closeWriteChannel();
        ffmpeg.waitForFinished(-1);
        if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
            error = failure();
            return false;
        }
        // The old target is removed first, since QFile::rename does not overwrite an existing
        // file.
        QFile::remove(target);
        if (!QFile::rename(part, target)) {
            error = QStringLiteral("cannot write %1").arg(target);
            return false;
        }
        // Marks the part file as gone, so the destructor leaves the target alone.
        done = true;
        return true;
    }

private:
    bool writtenAll()
    {
        // Waits out every buffered byte, returning false if a wait fails.
        while (ffmpeg.bytesToWrite() > 0)
            if (!ffmpeg.waitForBytesWritten(-1))
                return false;
        // Catches an ffmpeg that exited early even though every byte was written.
        return ffmpeg.state() == QProcess::Running;
    }
    QString failure()
    {
        // Waits for ffmpeg to end so its exit code and error output are complete.
        if (ffmpeg.state() != QProcess::NotRunning) {
            ffmpeg.closeWriteChannel();
            ffmpeg.waitForFinished(-1);
        }
        // Only the last non-empty line of ffmpeg's error output goes into the message.
        const QStringList said =
            QString::fromLocal8Bit(ffmpeg.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return QStringLiteral("ffmpeg failed to write %1 (status %2)%3")
            .arg(target)
            .arg(ffmpeg.exitCode())
            .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said.last().trimmed());
    }

    MovieFormat format;
    QString target, part;
    int w, h;
    double fps;
    QProcess ffmpeg;
    bool done = false;
};

} // namespace

QString movieNote(MovieFormat format, int w, int h)
{
    // Each odd side grows by one, matching the pad filter: 641 x 479 is reported as padded to 642
    // x 480.
    if (format == MovieFormat::Mp4 && (w % 2 || h % 2))
        return QStringLiteral("H.264 takes even sides: the %1 x %2 frames are padded to %3 x %4")
            .arg(w)
            .arg(h)
            .arg(w + w % 2)
            .arg(h + h % 2);
    return QString();
}

std::unique_ptr<MovieWriter> openFfmpegWriter(MovieFormat format, const MovieOptions &options, int w, int h,
                                              QString &error)
{
    auto writer = std::make_unique<FfmpegWriter>(format, options, w, h);
    // On failure the writer is destroyed here, and its destructor removes any part file left
    // behind.
    if (!writer->start(error))
        return nullptr;
    return writer;
}
