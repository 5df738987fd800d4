#ifndef NORV_SLICESCTRL_H
#define NORV_SLICESCTRL_H

#include <optional>

#include "data/slicedatas.h"
#include "view/setsettings.h"
#include "data/vec3.h"
#include "ui_slicesctrl.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <QThread>

class QColorDialog;
class QFileDialog;
class QPainter;
class QDragEnterEvent;
class QDropEvent;
class QInputDialog;
class QKeyEvent;
class QMenu;
class QMimeData;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QDialog;
class ChCoord;
class MouseC;

// The control panel of one slice set. It owns the set and the worker thread
// the set loads on, and holds how the set is drawn: the colour range, the
// thresholds as values and as percentages of that range, the colours, the
// opacity, the switches and the cross-section. Most of that state lives in
// the form's widgets and is parsed again on every read.
class SlicesCtrl : public QFrame
{
    Q_OBJECT

public:
    explicit SlicesCtrl(const QString &dataDir = QString(), QWidget *parent = nullptr);
    ~SlicesCtrl() override;

    Ui_SlicesCtrl ui;
    QString dataDir;
    QFileDialog *fileDialog = nullptr;
    QColorDialog *vColorDialog = nullptr;
    QColorDialog *sColorDialog = nullptr;
    // Read it on this (the user-interface) thread only while dataReady().
    SliceDatas sliceDatas;
    QThread loadThread;
    Vec3 nz;
    QColor vColor;
    QColor sColor;
    MouseC *hMouse = nullptr;
    ChCoord *hCoord = nullptr;
    int dragTh = -1; // marker held on the histogram: -1 none, 0 lower, 1 upper
    // A thin bar under the panel's controls, shown only while a load runs:
    // files done of files selected.
    QProgressBar *loadBar = nullptr;
    // Under it, after a load that left files out or ended early: why, in
    // one line (also the tool tip of the file list).
    QLabel *loadNote = nullptr;
    // Under that line, after a load that stopped at the memory budget where
    // a reduced set would fit: "Open at 1/N", which reads the set so.
    QPushButton *reduceButton = nullptr;
    // Beside "Fix Dir.": the thickness of a thin slab behind the
    // cross-section plane, in slice spacings (0: the half-space cut).
    QLineEdit *slabEdit = nullptr;
    // After it: smooth (bilinear) sampling within each slice, off by default.
    QCheckBox *smoothBox = nullptr;
    double slab() const;
    // Whether a threshold derived from source (its other form) overflowed.
    bool overflowed(double derived, double source) const;
    // The millimetres of one volume unit: a voxel size typed in (which is in
    // millimetres), or a DICOM series' own; none for other sets.
    std::optional<double> unitMm() const;
    // The set's voxel size (x, y, z spacing). Until the user sets one, it is
    // the proportions a DICOM series gives (1, 1, 1 for other sets); once
    // set, it is kept when the set reloads.
    Vec3 spacing{1, 1, 1};
    bool spacingByUser = false;
    // The reduction the voxel size above is of.
    int spacingFactor = 1;
    // The part of the set drawn, in its cells (clamped to the set when
    // drawn), and the reduction those cells are of: a set read again
    // reduced keeps the blocks that hold the box. A new selection of files
    // starts with the whole set.
    CropBox crop;
    int cropFactor = 1;
    QInputDialog *spacingDialog = nullptr;

    double rMinV() const;
    double rMaxV() const;
    double minTh() const;
    double maxTh() const;
    double minThPC() const;
    double maxThPC() const;
    int alpha() const;
    // The panel's settings as the renderer takes them.
    SetSettings settings() const;

    // No load of the set is requested or running: its fields may be read.
    bool dataReady() const { return sliceDatas.isIdle(); }
    // Ready and holding at least one slice.
    bool hasData() const { return dataReady() && sliceDatas.loaded; }
    // Ready, and every load the panel asked for has ended here too (its
    // range, voxel size and crop box taken from the set).
    bool loadSettled() const { return dataReady() && loadsUntaken == 0; }

    void setRMinV(double v);
    void setRMaxV(double v);
    void setMinTh(double v, bool derived);
    void setMaxTh(double v, bool derived);
    void setMinThPC(double p, bool derived);
    void setMaxThPC(double p, bool derived);
    void setVColor(const QColor &c);
    void setSColor(const QColor &c);
    void setSetupNumber(int n);
    // The histogram's context menu (absent while the set loads or is empty):
    // "Auto Window" (0.5th and 99.5th percentiles of the cells), "Full Range",
    // presets for sets in Hounsfield units, "Voxel Size...", "Reduce...",
    // "Crop..." and "Full Box". Shown without
    // blocking; the menu object is returned for tests.
    QMenu *showHistogramMenu(const QPoint &globalPos);
    void autoWindow();
    // Opens a small dialog for the voxel size as "x, y, z".
    void askSpacing();
    // Three positive numbers, else false and nothing changes.
    bool setSpacingText(const QString &text);
    void fullRange();
    // Thresholds as values, percents following.
    void setWindow(double lo, double hi);
    // Loads files as a selection in the file dialog does; queued behind a
    // running load.
    void loadFiles(const QStringList &files);
    // The same, read reduced as asked.
    void loadReduced(const QStringList &files, Reduction reduction);
    // Opens a small dialog for the factor the set is read at (with the size
    // each would take) and whether each cell is the block's mean; OK
    // reads the set again so.
    void askReduction();
    QDialog *reduceDialog = nullptr;
    // Opens a small dialog with the crop box's six bounds in cells (and in
    // millimetres where the voxel size is known); OK draws the box, "Full
    // Box" there puts the whole set back in it.
    void askCrop();
    QDialog *cropDialog = nullptr;
    void setCrop(const CropBox &box);
    // The whole set, drawn again.
    void fullBox();
    // What each ray of the set shows, and the volume's colours; the panel's
    // look line says which where they are not the defaults (maximum, tint).
    Projection projection = Projection::Maximum;
    ColourMap colourMap;
    void setProjection(Projection p);
    void setColourMap(const ColourMap &map);
    // Reads an ImageJ .lut file as the set's map; false with the reason
    // (the set keeps its map).
    bool loadColourMap(const QString &path, QString *error);
    // Opens a file dialog for a .lut file; one that is not a colour table
    // is said in a message box.
    void askColourMap();
    QFileDialog *lutDialog = nullptr;
    // Under the panel's controls: "Projection: Minimum, Colour map: Fire",
    // hidden at the defaults.
    QLabel *lookLine = nullptr;
    void showLook();
    // The local files and folders of a drag, or none.
    static QStringList droppedPaths(const QMimeData *mime);

    // Percent of the colour range from a value, and back; the range is read
    // from its fields at the time of the call.
    double percentOf(double v) const;
    double valueOf(double p) const;

protected:
    // Esc stops a running load; what it read so far stays.
    void keyPressEvent(QKeyEvent *event) override;
    // Files and folders dropped on the panel load as "Select" with the same
    // files would (folders give their files in name order).
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void paintPImg();
    void changedSliderStat();
    // Just before a load starts rewriting the set's slices.
    void aboutToLoad();

public slots:
    void initNz(Vec3 nz);
    void newNz(Vec3 nz);

private slots:
    void showHide(bool f);
    void selectFiles();
    void selectVColor();
    void selectSColor();
    void updatedMinTh();
    void updatedMaxTh();
    void updatedMinThPC();
    void updatedMaxThPC();
    void fixupAlpha();
    void noticedLoadedNewFile(QString fname);
    void noticedLoadFilesFinished();
    void noticedLoadProgress(int done, int total);
    void noticedLoadProgressInFile(int file, int files, qint64 done, qint64 total);
    void datasCleared();
    void drawHist(QPainter *p);
    void mousePressedOnDispH();
    void mouseMovedOnDispH();
    void mouseReleasedOnDispH();

private:
    // Loads asked for whose end the panel has not taken yet.
    int loadsUntaken = 0;
    // Replaces dialog by a new non-modal colour dialog whose choice goes to apply.
    void openColorDialog(QColorDialog *&dialog, const QColor &current, const QString &title,
                         void (SlicesCtrl::*apply)(const QColor &));
    void setHistAxes();
};

#endif
