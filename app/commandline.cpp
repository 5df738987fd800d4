/*
 * Turns a list of arguments into a RenderCommand. parse() walks the list once with an ArgReader,
 * and each argument goes first to setOption() for the latest --set, then to commandOption() for
 * picture and program settings. Small parsers check each value and refuse anything not numeric,
 * finite or in range; the first refusal ends the parse with a message in error. After the loop
 * each set's cut mode is derived and checkTogether() refuses conflicting combinations. view()
 * later applies the recorded --turn steps to the axes.
 */
#include "app/rendercommand.h"

#include "view/viewgeometry.h"

#include <QColor>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

// norv-render's command line: each option read and checked, then the view
// it gives.

namespace {

// Largest picture side, and largest picture, the command accepts.
constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = qint64(1) << 28;

// Text that parses but gives an infinite or NaN value is refused as well.
bool finiteNumber(const QString &text, double &v)
{
    bool ok = false;
    v = text.toDouble(&ok);
    return ok && std::isfinite(v);
}

// Both ends of the range are allowed. Text that isn't a base-10 integer, or that overflows int,
// fails toInt.
bool wholeNumber(const QString &text, int lo, int hi, int &v)
{
    bool ok = false;
    v = text.toInt(&ok, 10);
    return ok && v >= lo && v <= hi;
}

// Numbers separated by sep, exactly count of them, all finite.
bool numberList(const QString &text, QChar sep, int count, std::vector<double> &out)
{
    // With sep ':' and count 2, "0:255" gives {0, 255}, while "1:2:3" and "1" fail on the count.
    // An empty text is one empty part, which fails as a number.
    const QStringList parts = text.split(sep);
    if (parts.size() != count)
        return false;
    out.assign(size_t(count), 0.0);
    for (int i = 0; i < count; ++i)
        if (!finiteNumber(parts[i], out[size_t(i)]))
            return false;
    return true;
}

bool colourOf(const QString &text, QColor &c)
{
    // Exactly three whole numbers 0..255, as in "255,128,0".
    const QStringList parts = text.split(QLatin1Char(','));
    int rgb[3];
    if (parts.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (!wholeNumber(parts[i], 0, 255, rgb[i]))
            return false;
    c = QColor(rgb[0], rgb[1], rgb[2]);
    return true;
}

} // namespace

bool projectionOf(const QString &text, Projection &p)
{
    // Surrounding spaces and letter case are ignored, so " MAX " and "maximum" both give Maximum.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("max") || t == QLatin1String("maximum"))
        p = Projection::Maximum;
    else if (t == QLatin1String("min") || t == QLatin1String("minimum"))
        p = Projection::Minimum;
    else if (t == QLatin1String("mean") || t == QLatin1String("average"))
        p = Projection::Mean;
    else
        return false;
    return true;
}

bool colourMapOf(const QString &text, ColourMap &map, QString &why)
{
    bool ok = false;
    // A built-in name wins over a file with the same name.
    const ColourMap named = ColourMap::builtIn(text, &ok);
    if (ok) {
        map = named;
        return true;
    }
    // Anything not built in must end in .lut (in any case) or name an existing file. Only then
    // does fromLutFile run, and it fills why on failure.
    if (!text.endsWith(QLatin1String(".lut"), Qt::CaseInsensitive) && !QFileInfo::exists(text)) {
        why = QStringLiteral("%1 is neither a colour map (%2) nor a .lut file")
                  .arg(text, ColourMap::builtInNames().join(QLatin1String(", ")).toLower());
        return false;
    }
    const ColourMap read = ColourMap::fromLutFile(text, &why);
    // A tint result from the file read counts as a refusal, leaving map unchanged and why as
    // fromLutFile set it.
    if (read.isTint())
        return false;
    map = read;
    return true;
}

bool cropBoxOf(const QString &text, CropBox &box)
{
    // Three axes, each FIRST:LAST of non-negative whole numbers with first at most last, as in
    // "0:63,10:10,0:127". A one-cell axis like "10:10" passes.
    const QStringList axes = text.split(QLatin1Char(','));
    if (axes.size() != 3)
        return false;
    int bounds[6];
    for (int a = 0; a < 3; ++a) {
        const QStringList ends = axes[a].split(QLatin1Char(':'));
        if (ends.size() != 2 || !wholeNumber(ends[0], 0, INT_MAX, bounds[2 * a])
            || !wholeNumber(ends[1], 0, INT_MAX, bounds[2 * a + 1]) || bounds[2 * a] > bounds[2 * a + 1])
            return false;
    }
    box = CropBox{bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]};
    return true;
}


namespace {

// The arguments as parse() reads them: the option at hand, its value, and
// the reason of a refusal.
struct ArgReader
{
    // Held by reference: the caller's list, and the error string that value() and bad() write.
    const QStringList &args;
    QString &error;
    // -1 before the first next(), so the first call lands on args[0].
    int i = -1;
    QString opt;

    bool next()
    {
        if (++i >= args.size())
            return false;
        opt = args[i];
        return true;
    }
    bool is(const char *name) const { return opt == QLatin1String(name); }
    // A value never starts with "--": that is the next option.
    bool value(QString &v)
    {
        // Only a double dash marks an option, so a negative number, as in "--section -50", is
        // still read as a value.
        if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--"))) {
            error = QStringLiteral("%1 needs a value").arg(opt);
            return false;
        }
        // Taking a value moves i past it, so next() continues after the value.
        v = args[++i];
        return true;
    }
    bool bad(const QString &v, const char *what)
    {
        // For instance "--alpha: 300 is not a whole number 0..255".
        error = QStringLiteral("%1: %2 is not %3").arg(opt, v, QLatin1String(what));
        return false;
    }
};

// No means the name isn't this group's, so the caller may try another group. Refused means error
// is already set.
enum class Taken { No, Yes, Refused };

Taken takenIf(bool ok)
{
    // bad() always returns false, so takenIf(bad(...)) gives Refused.
    return ok ? Taken::Yes : Taken::Refused;
}

// The length below which a section normal is no direction.
constexpr double ShortestNormal = 1e-6;

// The options of one set, for the latest --set.
Taken setOption(ArgReader &in, RenderSetOptions &set)
{
    SetLook &look = set.look;
    QString v;
    std::vector<double> nums;
    // Both take LO:HI. --range also sets hasRange; --pc fills pcMin and pcMax with no flag.
    if (in.is("--range") || in.is("--pc")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!numberList(v, QLatin1Char(':'), 2, nums))
            return takenIf(in.bad(v, "two finite numbers LO:HI"));
        if (in.is("--range")) {
            set.hasRange = true;
            set.rangeLo = nums[0];
            set.rangeHi = nums[1];
        } else {
            set.pcMin = nums[0];
            set.pcMax = nums[1];
        }
    } else if (in.is("--vcolor") || in.is("--scolor")) {
        QColor c;
        if (!in.value(v))
            return Taken::Refused;
        if (!colourOf(v, c))
            return takenIf(in.bad(v, "a colour R,G,B of three whole numbers 0..255"));
        // The comma operator sets both the flag and the colour in one statement.
        if (in.is("--vcolor"))
            set.hasVColor = true, look.vColor = c;
        else
            set.hasSColor = true, look.sColor = c;
    } else if (in.is("--alpha")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!wholeNumber(v, 0, 255, look.alpha))
            return takenIf(in.bad(v, "a whole number 0..255"));
    } else if (in.is("--smooth")) {
        // A flag without a value; it stays set for the rest of this set.
        look.sampling = Sampling::Bilinear;
    } else if (in.is("--projection")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!projectionOf(v, look.projection))
            return takenIf(in.bad(v, "max, min or mean"));
    } else if (in.is("--colour-map") || in.is("--color-map")) {
        if (!in.value(v))
            return Taken::Refused;
        QString why;
        if (!colourMapOf(v, look.colourMap, why)) {
            in.error = QStringLiteral("%1: %2").arg(in.opt, why);
            return Taken::Refused;
        }
    } else if (in.is("--no-frame")) {
        look.showFrame = false;
    } else if (in.is("--no-volume")) {
        look.showVolume = false;
    } else if (in.is("--section")) {
        if (!in.value(v))
            return Taken::Refused;
        // Also marks the set as a section, which cutModeOf combines with the slab once all options
        // are read.
        if (!wholeNumber(v, -100, 100, look.slider))
            return takenIf(in.bad(v, "a whole number -100..100"));
        set.section = true;
    } else if (in.is("--slab")) {
        if (!in.value(v))
            return Taken::Refused;
        // A single number, so "2.5" passes and "1,2" fails on the count. The negated test refuses
        // anything below zero.
        if (!numberList(v, QLatin1Char(','), 1, nums) || !(nums[0] >= 0))
            return takenIf(in.bad(v, "a thickness of 0 or more"));
        look.slab = nums[0];
    } else if (in.is("--normal")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!numberList(v, QLatin1Char(','), 3, nums))
            return takenIf(in.bad(v, "three finite numbers X,Y,Z"));
        // A normal of no length (or one too short to square) cuts nothing.
        if (!(std::hypot(nums[0], nums[1], nums[2]) >= ShortestNormal))
            return takenIf(in.bad(v, "a direction (its length must be at least 1e-6)"));
        // "0,0,1e-7" is too short and refused, while "0,0,5" passes and is stored as given, not
        // rescaled to unit length.
        set.hasNormal = true;
        look.normal = {nums[0], nums[1], nums[2]};
    } else if (in.is("--spacing")) {
        if (!in.value(v))
            return Taken::Refused;
        // Each component must be above zero, so "1,1,0" is refused.
        if (!numberList(v, QLatin1Char(','), 3, nums) || !(nums[0] > 0 && nums[1] > 0 && nums[2] > 0))
            return takenIf(in.bad(v, "three positive numbers X,Y,Z"));
        set.hasSpacing = true;
        look.spacing = {nums[0], nums[1], nums[2]};
    } else if (in.is("--crop")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!cropBoxOf(v, look.crop))
            return takenIf(in.bad(v, "a box X0:X1,Y0:Y1,Z0:Z1 of whole cells from 0, each first at most its last"));
    } else if (in.is("--reduce")) {
        if (!in.value(v))
            return Taken::Refused;
        // "auto" sets fit and leaves the factor as it was. Any other value clears fit, so a later
        // "--reduce 2" undoes an earlier "--reduce auto".
        set.reduction.fit = v == QLatin1String("auto");
        if (!set.reduction.fit && !wholeNumber(v, 1, Reduction::MaxFactor, set.reduction.factor))
            return takenIf(in.bad(v, "a whole number 1..8 or auto"));
    } else if (in.is("--reduce-mean")) {
        set.reduction.mean = true;
    } else {
        // Lets parse() try commandOption() with the same argument.
        return Taken::No;
    }
    return Taken::Yes;
}

// How far picture axes may be from unit length, and from square to each
// other, and still be taken as they are.
constexpr double AxesTolerance = 1e-3;

// Whether x, y, z are unit vectors at right angles with z = x cross y
// (right-handed), within AxesTolerance.
bool orthonormalAxes(const Vec3 &x, const Vec3 &y, const Vec3 &z)
{
    const auto dot = [](const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    // c is x cross y, compared with z below.
    const Vec3 c{x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x};
    const auto near = [](double v, double want) { return std::abs(v - want) <= AxesTolerance; };
    // dot(c, z) near 1 requires z to be x cross y. For example, x=(1,0,0), y=(0,1,0), z=(0,0,-1)
    // passes every other test but gives -1 here and is refused.
    return near(dot(x, x), 1) && near(dot(y, y), 1) && near(dot(z, z), 1) && near(dot(x, y), 0)
           && near(dot(y, z), 0) && near(dot(z, x), 0) && near(dot(c, z), 1);
}

// The options of the picture and the program.
Taken commandOption(ArgReader &in, RenderCommand &cmd, bool &turned)
{
    QString v;
    std::vector<double> nums;
    if (in.is("--size")) {
        if (!in.value(v))
            return Taken::Refused;
        // "800" is one part used for both sides, giving 800x800. "800x600" gives width 800 and
        // height 600, and "800x600x2" fails on the count.
        const QStringList parts = v.split(QLatin1Char('x'));
        if (parts.size() > 2 || !wholeNumber(parts[0], 1, MaxSide, cmd.width)
            || !wholeNumber(parts.last(), 1, MaxSide, cmd.height) || qint64(cmd.width) * cmd.height > MaxPixels)
            return takenIf(in.bad(v, "a picture size W or WxH of 1..16384 pixels a side"));
    } else if (in.is("--axes")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!numberList(v, QLatin1Char(','), 9, nums))
            return takenIf(in.bad(v, "nine finite numbers"));
        // The axes are stored before the check; a refusal ends parse() anyway.
        cmd.hasAxes = true;
        cmd.nx = {nums[0], nums[1], nums[2]};
        cmd.ny = {nums[3], nums[4], nums[5]};
        cmd.nz = {nums[6], nums[7], nums[8]};
        if (!orthonormalAxes(cmd.nx, cmd.ny, cmd.nz))
            return takenIf(in.bad(v, "three right-handed axes of unit length at right angles (within 0.001)"));
    } else if (in.is("--turn")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!numberList(v, QLatin1Char(','), 2, nums))
            return takenIf(in.bad(v, "two finite numbers DX,DY"));
        // Tells checkTogether() that a turn was given, since turns and explicit axes conflict.
        turned = true;
        cmd.turns.append(QPointF(nums[0], nums[1]));
    } else if (in.is("--center")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!numberList(v, QLatin1Char(','), 3, nums))
            return takenIf(in.bad(v, "three finite numbers X,Y,Z"));
        cmd.center = {nums[0], nums[1], nums[2]};
    } else if (in.is("--scale")) {
        if (!in.value(v))
            return Taken::Refused;
        // isnormal refuses 0 and subnormal values; the sign test refuses negatives.
        if (!finiteNumber(v, cmd.scale) || !std::isnormal(cmd.scale) || cmd.scale < 0)
            return takenIf(in.bad(v, "a finite number above 0"));
    } else if (in.is("--out")) {
        if (!in.value(cmd.out))
            return Taken::Refused;
    } else if (in.is("--repeat")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!wholeNumber(v, 1, 1000000, cmd.repeat))
            return takenIf(in.bad(v, "a whole number from 1"));
    } else if (in.is("--series")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!wholeNumber(v, 1, 3600, cmd.series))
            return takenIf(in.bad(v, "a whole number 1..3600"));
    } else if (in.is("--scale-bar")) {
        cmd.scaleBar = true;
    } else if (in.is("--movie")) {
        // movieFormatOf() then chooses the format from the file name, and its reason becomes the
        // message.
        if (!in.value(cmd.movie.file))
            return Taken::Refused;
        QString why;
        if (!movieFormatOf(cmd.movie.file, cmd.movieFormat, why)) {
            in.error = QStringLiteral("--movie: %1").arg(why);
            return Taken::Refused;
        }
    } else if (in.is("--frames")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!wholeNumber(v, 1, 3600, cmd.movie.frames))
            return takenIf(in.bad(v, "a whole number 1..3600"));
        // Movie-only options are recorded by name so checkTogether() can name the first one when
        // no --movie was given.
        cmd.movieOnly << in.opt;
    } else if (in.is("--degrees")) {
        if (!in.value(v))
            return Taken::Refused;
        // Zero is refused, and so is anything past ten full turns either way.
        if (!finiteNumber(v, cmd.movie.degrees) || cmd.movie.degrees == 0 || std::abs(cmd.movie.degrees) > 3600)
            return takenIf(in.bad(v, "a turn in degrees, -3600..3600 and not 0"));
        cmd.movieOnly << in.opt;
    } else if (in.is("--rock")) {
        cmd.movie.rock = true;
        cmd.movieOnly << in.opt;
    } else if (in.is("--axis")) {
        if (!in.value(v))
            return Taken::Refused;
        if (v != QLatin1String("vertical") && v != QLatin1String("horizontal"))
            return takenIf(in.bad(v, "vertical or horizontal"));
        // After the check only two values remain, so anything but "horizontal" means vertical.
        cmd.movie.horizontal = v == QLatin1String("horizontal");
        cmd.movieOnly << in.opt;
    } else if (in.is("--fps")) {
        if (!in.value(v))
            return Taken::Refused;
        if (!finiteNumber(v, cmd.movie.fps) || !(cmd.movie.fps >= 0.1 && cmd.movie.fps <= 1000))
            return takenIf(in.bad(v, "frames a second, 0.1..1000"));
        cmd.movieOnly << in.opt;
    } else if (in.is("--once")) {
        cmd.movie.once = true;
        cmd.movieOnly << in.opt;
    } else if (in.is("--colour-bar") || in.is("--color-bar")) {
        cmd.colourBar = true;
    } else if (in.is("--background")) {
        QColor c;
        if (!in.value(v))
            return Taken::Refused;
        if (!colourOf(v, c))
            return takenIf(in.bad(v, "a colour R,G,B of three whole numbers 0..255"));
        // Stored as the colour's ARGB value; a QColor built from R,G,B is opaque.
        cmd.background = c.rgb();
    } else if (in.is("--fit")) {
        cmd.fit = true;
    } else if (in.is("--stream")) {
        cmd.stream = true;
    } else if (in.is("--quiet")) {
        cmd.quiet = true;
    } else {
        return Taken::No;
    }
    return Taken::Yes;
}

} // namespace

bool RenderCommand::parse(const QStringList &args, QString &error)
{
    *this = RenderCommand();
    // i starts at -1 so the first next() reads args[0]; no program name is skipped.
    ArgReader in{args, error, -1, QString()};
    bool turned = false;
    while (in.next()) {
        if (in.is("--set")) {
            RenderSetOptions set;
            // A --set without a path fails, with the error set by value().
            if (!in.value(set.path))
                return false;
            // Later options apply to this set until the next --set.
            sets.append(set);
            continue;
        }
        if (!sets.isEmpty()) {
            // Once a set exists its options are tried first. A name setOption() doesn't know falls
            // through to commandOption().
            const Taken t = setOption(in, sets.last());
            if (t == Taken::Refused)
                return false;
            if (t == Taken::Yes)
                continue;
        }
        const Taken t = commandOption(in, *this, turned);
        if (t == Taken::Refused)
            return false;
        if (t == Taken::No) {
            // Perhaps a set's option given too early.
            RenderSetOptions probe;
            QString probeError;
            // The trial reader starts at the current option, and its error and any value it takes
            // are thrown away; only whether the name is a set option matters. "--alpha 10" before
            // any --set reports "--alpha comes before any --set".
            ArgReader trial{args, probeError, in.i, in.opt};
            error = setOption(trial, probe) == Taken::No ? QStringLiteral("unknown option %1").arg(in.opt)
                                                         : QStringLiteral("%1 comes before any --set").arg(in.opt);
            return false;
        }
    }
    for (RenderSetOptions &set : sets)
        set.look.cut = cutModeOf(set.section, set.look.slab);
    return checkTogether(turned, error);
}

bool RenderCommand::checkTogether(bool turned, QString &error) const
{
    // The first failing test decides the message, so this order is the order in which errors are
    // reported.
    if (turned && hasAxes) {
        error = QStringLiteral("--turn cannot be used with --axes");
        return false;
    }
    if (sets.isEmpty()) {
        error = QStringLiteral("no --set given");
        return false;
    }
    if (stream && repeat > 0) {
        error = QStringLiteral("--repeat cannot be used with --stream");
        return false;
    }
    if (series > 0 && out.isEmpty()) {
        error = QStringLiteral("--series needs --out BASE.png");
        return false;
    }
    if (movie.file.isEmpty() && !movieOnly.isEmpty()) {
        error = QStringLiteral("%1 needs --movie FILE").arg(movieOnly.first());
        return false;
    }
    // When --series and --out both come with --movie, the message names --series, the first in the
    // chain.
    if (!movie.file.isEmpty() && (series > 0 || repeat > 0 || !out.isEmpty())) {
        error = QStringLiteral("--movie cannot be used with %1")
                    .arg(series > 0 ? "--series" : repeat > 0 ? "--repeat" : "--out");
        return false;
    }
    return true;
}

QString RenderCommand::seriesFile(int k) const
{
    QString base = out;
    if (base.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        base.chop(4);
    // The number is padded to three digits, or to the width of the last index if longer. With out
    // "shot.png" and k 7, series 1500 gives "shot-0007.png" and series 10 gives "shot-007.png".
    const int digits = std::max(3, int(QString::number(std::max(series - 1, 0)).size()));
    return QStringLiteral("%1-%2.png").arg(base).arg(k, digits, 10, QLatin1Char('0'));
}

RenderView RenderCommand::view() const
{
    RenderView v;
    v.nx = nx;
    v.ny = ny;
    v.nz = nz;
    // Turns are applied in the order given, each to the axes as the one before left them. A turn
    // for which freeTurn() returns false changes nothing.
    for (const QPointF &t : turns) {
        Vec3 axis;
        double angle;
        if (freeTurn(v.nx, v.ny, t.x(), t.y(), axis, angle))
            turnAxes(v.nx, v.ny, v.nz, axis, angle);
    }
    v.center = center;
    v.scale = scale;
    return v;
}
