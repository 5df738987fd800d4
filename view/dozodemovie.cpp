// The display's "Save Movie...": a dialog for a turntable movie of the
// picture as the window shows it, made off the interface thread.

#include "view/dozode.h"

#include "app/movie.h"
#include "controls/slicesctrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Stops any movie being made and drops its maker. It is called before a new movie starts, by Stop,
// and when the dialog finishes, so at most one maker is held at a time; with no maker it only
// resets an empty pointer.
void DoZode::stopMovie()
{
    if (movieMaker)
        movieMaker->stop();
    movieMaker.reset();
}

void DoZode::askSaveMovie()
{
    // There is only one dialog: while it exists, asking again brings it forward instead of
    // building a second. movieDialog is a QPointer, so it turns null once the dialog is deleted.
    if (movieDialog) {
        movieDialog->raise();
        movieDialog->activateWindow();
        return;
    }
    auto *dialog = new QDialog(this);
    movieDialog = dialog;
    dialog->setObjectName(QStringLiteral("movieDialog"));
    dialog->setWindowTitle(tr("Save Movie"));
    // Deleting the dialog on close also clears movieDialog, so the next ask builds a fresh dialog
    // with the default fields.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *form = new QFormLayout;
    auto *frames = new QSpinBox(dialog);
    frames->setObjectName(QStringLiteral("frames"));
    frames->setRange(1, 3600);
    frames->setValue(60);
    form->addRow(tr("Frames a turn"), frames);
    auto *degrees = new QDoubleSpinBox(dialog);
    degrees->setObjectName(QStringLiteral("degrees"));
    degrees->setRange(-3600, 3600);
    degrees->setValue(360);
    form->addRow(tr("Degrees"), degrees);
    auto *rock = new QCheckBox(tr("Rock (to +half and back to -half)"), dialog);
    rock->setObjectName(QStringLiteral("rock"));
    form->addRow(QString(), rock);
    auto *axis = new QComboBox(dialog);
    axis->setObjectName(QStringLiteral("axis"));
    axis->addItems({tr("Vertical"), tr("Horizontal")});
    form->addRow(tr("Axis"), axis);
    auto *fps = new QDoubleSpinBox(dialog);
    fps->setObjectName(QStringLiteral("fps"));
    fps->setRange(0.1, 1000);
    fps->setValue(20);
    form->addRow(tr("Frames a second"), fps);
    auto *once = new QCheckBox(tr("Play once"), dialog);
    once->setObjectName(QStringLiteral("once"));
    form->addRow(QString(), once);
    auto *file = new QLineEdit(dialog);
    file->setObjectName(QStringLiteral("file"));
    // The default file lies in dataRoot, or in the home folder when no data root is given.
    file->setText(QDir(dataRoot.isEmpty() ? QDir::homePath() : dataRoot).filePath(QStringLiteral("turntable.webp")));
    auto *browse = new QPushButton(tr("Browse..."), dialog);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(file);
    fileRow->addWidget(browse);
    form->addRow(tr("File"), fileRow);
    // The size is read once, when the dialog is built; the label does not follow later changes to
    // the size fields.
    auto *size = new QLabel(tr("%1 x %2 pixels (the picture's size)").arg(imgPixWidth()).arg(imgPixHeight()), dialog);
    form->addRow(tr("Size"), size);
    auto *progress = new QProgressBar(dialog);
    progress->setObjectName(QStringLiteral("progress"));
    // A range of 0..1 at 0 shows an empty bar until Save sets the range to the frame count.
    progress->setRange(0, 1);
    progress->setValue(0);
    auto *line = new QLabel(dialog);
    line->setObjectName(QStringLiteral("movieLine"));
    line->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *save = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("save"));
    QPushButton *stop = buttons->addButton(tr("Stop"), QDialogButtonBox::RejectRole);
    stop->setObjectName(QStringLiteral("stop"));
    stop->setEnabled(false);
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    auto *layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(progress);
    layout->addWidget(line);
    layout->addWidget(buttons);

    // The chooser starts at the path typed in the field and writes the chosen path back into it.
    // It deletes itself when closed.
    connect(browse, &QPushButton::clicked, dialog, [dialog, file] {
        auto *chooser = new QFileDialog(dialog, tr("Save Movie"), file->text(),
                                        tr("Movies (*.webp *.apng *.png *.gif *.mp4 *.webm)"));
        chooser->setAcceptMode(QFileDialog::AcceptSave);
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        connect(chooser, &QFileDialog::fileSelected, file, &QLineEdit::setText);
        chooser->open();
    });
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    connect(stop, &QPushButton::clicked, this, [this, line] {
        stopMovie();
        line->setText(tr("Stopped; nothing was written."));
    });
    // Any end of the dialog (Close, Escape or the window closed) stops a running movie.
    connect(dialog, &QDialog::finished, this, [this] { stopMovie(); });
    connect(save, &QPushButton::clicked, this, [=] {
        MovieOptions options;
        options.file = file->text().trimmed();
        options.frames = frames->value();
        options.degrees = degrees->value();
        options.rock = rock->isChecked();
        options.horizontal = axis->currentIndex() == 1;
        options.fps = fps->value();
        options.once = once->isChecked();
        MovieFormat format;
        QString error;
        // These checks come before stopMovie. A turn of 0 degrees, or a file name that gives no
        // known format, leaves a running movie untouched and only writes the reason under the bar.
        if (options.degrees == 0) {
            line->setText(tr("A turn of 0 degrees shows nothing turning."));
            return;
        }
        if (!movieFormatOf(options.file, format, error)) {
            line->setText(error);
            return;
        }
        stopMovie();
        std::vector<bool> follows;
        // The job is taken at the moment Save is pressed, so the movie shows the picture as it is
        // then. follows gets one entry for each set and goes to the maker with the job.
        PictureJob job = pictureJob(&follows);
        const std::vector<RenderView> views = movieViews(job.view, options);
        // The bar now counts frames. For example, 60 frames gives a range of 0..60, stepped by
        // onProgress.
        progress->setRange(0, options.frames);
        progress->setValue(0);
        line->setText(tr("Drawing frame 1 of %1...").arg(options.frames));
        save->setEnabled(false);
        stop->setEnabled(true);
        // Both callbacks post their work to the interface thread with invokeMethod. The guard
        // skips the widget updates once the dialog is deleted, because progress, line, save and
        // stop are deleted with it.
        QPointer<QDialog> guard(dialog);
        const auto onProgress = [guard, progress, line](int done, int total) {
            QMetaObject::invokeMethod(progress, [guard, progress, line, done, total] {
                if (!guard)
                    return;
                progress->setValue(done);
                line->setText(tr("Frame %1 of %2").arg(done).arg(total));
            });
        };
        const auto onFinished = [this, guard, line, save, stop, file = options.file](bool ok, const QString &why) {
            QMetaObject::invokeMethod(this, [this, guard, line, save, stop, file, ok, why] {
                // movieFinished is emitted before the guard check, so it is sent even after the
                // dialog has gone.
                emit movieFinished(ok);
                if (!guard)
                    return;
                line->setText(ok ? tr("Wrote %1").arg(file) : why);
                save->setEnabled(true);
                stop->setEnabled(false);
            });
        };
        // The maker is held in movieMaker, where stopMovie can stop it and drop it.
        movieMaker = std::make_unique<MovieMaker>(std::move(job), std::move(follows), views, format, options,
                                                  onProgress, onFinished);
    });
    // open() shows the dialog window-modal and returns at once.
    dialog->open();
}
