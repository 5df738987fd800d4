#ifndef NORV_DOZODE_H
#define NORV_DOZODE_H

#include "data/slicereduce.h"
#include "data/vec3.h"
#include "view/renderer.h"
#include "ui_dozode.h"

#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// How the sets opened from the command line are shown: read reduced, a
// crop box (in the files' cells), the cross-section at a slider position,
// a window in percent of the colour range; the view fitted once they
// have loaded.
struct OpenOptions
{
    Reduction reduction;
    std::optional<CropBox> crop;
    std::optional<int> section;
    std::optional<std::pair<double, double>> window;
    std::optional<Projection> projection;
    std::optional<ColourMap> colourMap;
    bool fit = true;
};

class QCloseEvent;
class QColorDialog;
class QDialog;
class QFileDialog;
class QKeyEvent;
class QPainter;
class ChCoord;
class MouseC;
class MovieMaker;
class PictureDrawer;
struct PictureJob;
class SlicesCtrl;

// The program's only window: the display of the picture on top, the picture
// controls under it, and the stack of slice set panels, one per set.
class DoZode : public QFrame
{
    Q_OBJECT

public:
    explicit DoZode(const QString &dataRoot = QString(), QWidget *parent = nullptr);
    ~DoZode() override;

    Ui_DoZode ui;
    QString dataRoot;
    QList<SlicesCtrl *> sCtrls;
    MouseC *dispMouse = nullptr;
    double lastX = 0, lastY = 0;
    ChCoord *dispCoord = nullptr;
    int dragMode = 2; // 0 rotating, 1 panning, 2 idle
    int rotKind = 0;  // 0 free, 1-4 about nz from the left, right, top, bottom band
    // The picture shown: the newest one drawn. Pictures are drawn on a
    // thread of their own after each repaint request (paintPImg), so pImg
    // may still be that of an earlier state; waitForPicture() brings it up
    // to date.
    QImage pImg;
    double scale = 1.0;
    // "Scale Bar" of the display's menu: a bar drawn into the picture.
    bool scaleBarShown = false;
    void setScaleBarShown(bool on);
    // The colour bar of the first shown set (its map and window), and the
    // picture's background (white by default).
    bool colourBarShown = false;
    void setColourBarShown(bool on);
    QRgb background = qRgb(255, 255, 255);
    void setBackground(const QColor &c);
    // Opens a colour dialog for the background.
    void askBackground();
    QColorDialog *backgroundDialog = nullptr;
    // What the picture is drawn from now; followsView, where given, says for
    // each set whether its section normal follows the view.
    PictureJob pictureJob(std::vector<bool> *followsView = nullptr);
    // "Save Movie...": a dialog for a turntable movie of the picture as it
    // is (frames, turn, rock, axis, frames a second, play once, the file),
    // made off the interface thread with a progress bar and Stop; the view
    // stays where it is. A load in a panel, or closing, stops it first.
    void askSaveMovie();
    QPointer<QDialog> movieDialog;
    std::unique_ptr<MovieMaker> movieMaker;
    void stopMovie();
    Vec3 nx{1, 0, 0};
    Vec3 ny{0, 1, 0};
    Vec3 nz{0, 0, 1};
    Vec3 center;

    // Waits until the picture of the current state is drawn, and shows it.
    void waitForPicture();

    // Adds a numbered panel with the next colours of the palette.
    void addSliceSet();

    // Keyboard views on the display. The axes along a volume axis: nz is
    // the axis (negative with along < 0), nx and ny right-handed with it
    // (nx x ny = nz): along x: nx (0,0,-1), ny (0,1,0); along -x: nx
    // (0,0,1), ny (0,1,0); along y: nx (1,0,0), ny (0,0,-1); along -y: nx
    // (1,0,0), ny (0,0,1); along z: the start axes; along -z: nx (-1,0,0),
    // ny (0,1,0).
    void lookAlong(int axis, int along);
    // Start axes, centre at the origin, scale 1.
    void resetView();
    // The picture of the current state as PNG at its own size, written
    // beside the target and renamed into place; false with the reason.
    bool savePicture(const QString &fileName, QString *error = nullptr);
    // The picture of the current state to the clipboard.
    void copyPicture();
    // Dropped files and folders: into the first panel whose set has no
    // slices, else into a new panel.
    void dropOnPicture(const QStringList &paths);
    // Paths opened from the command line: each one slice set in a panel of
    // its own (the first empty panel, then new ones). A folder gives its
    // files as a drop of it does; a list file (one slice file a line,
    // relative to the list's folder) or a single slice file as
    // norv-render's --set takes them. A path that is neither loads as a
    // file, so the panel's line says what became of it.
    // Each set is read and shown as the options ask; the view is fitted to
    // them once all panels have loaded.
    void openPaths(const QStringList &paths, const OpenOptions &options = {});
    // Scale and centre such that the boxes of all shown sets fit the
    // picture, turned as it is, with a small margin (the key F, "Fit").
    void fitView();
    // The view turned as by a drag in the middle of the display by dx, dy
    // of its width and height (right and up positive), as norv-render's
    // --turn does.
    void turnByDrag(double dx, double dy);
    QFileDialog *saveDialog = nullptr;
    Vec3 frameSpacing{1, 1, 1}; // voxel size of the panel being drawn
    // The picture size fields; 0 when not a number or out of range.
    int imgPixWidth() const;
    int imgPixHeight() const;
    // Writes the size fields and draws the picture at that size.
    void setPictureSize(int width, int height);
    // The picture drawn at the size the display shows it, pixel for pixel,
    // and again whenever the display changes its size, until the user types
    // a size.
    void sizePictureToDisplay();
    bool pictureFollowsDisplay = false;

signals:
    // A movie of "Save Movie..." has ended: written, or not (stopped, failed).
    void movieFinished(bool written);
    void newNz(Vec3 nzv);
    // The window asks the program to end.
    void finishing();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Keys and the context menu of the display.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void updateNvs(Vec3 rax, double th);
    void changedSliderStat();
    void paintPImg();
    void paintADataSet(QPainter &p, SlicesCtrl *sCtrl, int sw, int sh, int pw, int ph);
    void paintADataFrame(QPainter &p, int ss, int sw, int sh, bool temae, QColor color);
    void draw(QPainter *p);
    void mousePressedOnDataDisp();
    void mouseMovedOnDataDisp();
    void mouseReleasedOnDataDisp();
    void wheelMovedOnDataDisp(int step);

private:
    // Takes the newest picture drawn into pImg and updates the display.
    void showDrawnPicture();
    std::unique_ptr<PictureDrawer> drawer;
    void setDispAxes();
    void setView(const Vec3 &x, const Vec3 &y, const Vec3 &z);
    void askSavePicture();
    bool displayKey(QKeyEvent *event);
    void displayMenu(const QPoint &globalPos);
    RenderView renderView() const;
    // The view is fitted once every panel has loaded (after openPaths).
    bool fitWhenLoaded = false;
};

#endif
