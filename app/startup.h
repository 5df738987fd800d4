#ifndef NORV_STARTUP_H
#define NORV_STARTUP_H

#include "data/slicereduce.h"
#include "view/dozode.h"

#include <QString>

#include <optional>

class CfgStore;

// The decisions of the start-up sequence, separated from the sequence so
// that they can be checked on a store of their own.

// "config.cfg", replaced by "-c" and then by "-config" (case-insensitive keys).
QString configFileName(const CfgStore &store);
// File name without directory and without everything from its first dot.
QString executableBaseName(const QString &arg0);
// currentDir, replaced by "DataRoot" and then by "-d".
QString decideDataRoot(const CfgStore &store, const QString &currentDir);
// Whether the Japanese interface is used.
bool decideJapanese(const CfgStore &store, const QString &exeBaseName);

// The memory limit for slice cells that "MemoryLimitMB" sets, in bytes; 0
// when the key is absent or not a positive whole number.
qint64 configuredMemoryLimit(const CfgStore &store);
// Gives the slice budget the configured limit, if any.
void applyMemoryLimit(const CfgStore &store);

// Norv's options, as -h, -help and --help print them.
QString norvUsage();
// Whether the program runs from an installed tree: its folder is a bin/
// beside a share/norv/.
bool isInstalledLayout(const QString &appDir);
// The user's configuration file of an installed Norv:
// $XDG_CONFIG_HOME/norv/config.cfg, else ~/.config/norv/config.cfg.
QString userConfigFile();
// The paths after every "-open" on the command line (up to the next
// option), each made absolute from startDir.
QStringList openArguments(const QStringList &args, const QString &startDir);
// The reduction "-reduce N" (2 to 8) or "-reduce auto" asks for the sets
// opened with -open, with "-reduce-mean" the mean of each block; none when
// absent, false when its value is neither.
bool reduceArgument(const QStringList &args, Reduction &reduction);
// How the sets of -open are shown: -reduce and -reduce-mean as above,
// "-crop X0:X1,Y0:Y1,Z0:Z1" (cells of the files), "-section N" (the
// cross-section on at N, -100..100), "-pc LO:HI" (the thresholds in
// percent of the colour range). Each option that is given wrong is left
// out, with a line for the user in problems.
OpenOptions openOptionsOf(const QStringList &args, QStringList &problems);
// The one line said when no display can be opened: none is named by
// DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM (nor -platform on the
// command line); empty when one is.
QString missingDisplay(const QStringList &args, bool display, bool wayland, bool platform);
// The value of "-turn DX,DY", or false when it is absent or not two numbers.
bool turnArgument(const QStringList &args, double &dx, double &dy);
// The picture size "-size W[xH]" (W x W without H) or "-size display" (the
// size the display shows it at once the window shows).
struct StartSize
{
    bool display = false;
    int width = 0;
    int height = 0;
};
// Largest side -size takes.
constexpr int MaxStartSide = 16384;
// The value of -size; none when absent, or (with a line in problems) when
// it is neither form or a side lies outside 1..MaxStartSide.
std::optional<StartSize> sizeArgument(const QStringList &args, QStringList &problems);

// The whole start-up sequence: reads the command line and "config.cfg",
// installs the translation when Japanese is chosen, shows the main window
// and runs the event loop. Returns the event loop's result.
int runNorv(int &argc, char **argv);

#endif
