#include "app/startup.h"

#include "app/cfgstore.h"
#include "data/slicebudget.h"
#include "view/dozode.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

QString configFileName(const CfgStore &store)
{
    QString name = QStringLiteral("config.cfg");
    name = store.valueNoCase(QStringLiteral("-c"), name);
    name = store.valueNoCase(QStringLiteral("-config"), name);
    return name;
}

QString executableBaseName(const QString &arg0)
{
    return QFileInfo(arg0).baseName();
}

QString decideDataRoot(const CfgStore &store, const QString &currentDir)
{
    QString root = store.value(QStringLiteral("DataRoot"), currentDir);
    if (store.hasKey(QStringLiteral("-d")))
        root = store.value(QStringLiteral("-d"), root);
    return root;
}

bool decideJapanese(const CfgStore &store, const QString &exeBaseName)
{
    bool japanese = true;
    if (store.hasKeyNoCase(QStringLiteral("lang"))) {
        const QString lang = store.valueNoCase(QStringLiteral("lang"), QString());
        japanese = lang.compare(QLatin1String("Japanese"), Qt::CaseInsensitive) == 0
                   || lang.compare(QLatin1String("English"), Qt::CaseInsensitive) != 0;
    }

    const QString stem = QStringLiteral("Norv");
    if (exeBaseName.startsWith(stem) && exeBaseName.size() == stem.size() + 1) {
        const QChar last = exeBaseName.back();
        if (last == u'e')
            japanese = false;
        else if (last == u'j')
            japanese = true;
    }

    return store.hasKey(QStringLiteral("-j")) || (!store.hasKey(QStringLiteral("-e")) && japanese);
}

qint64 configuredMemoryLimit(const CfgStore &store)
{
    bool ok = false;
    const qint64 mb = store.valueNoCase(QStringLiteral("MemoryLimitMB"), QString()).toLongLong(&ok, 10);
    return ok && mb > 0 && mb < (qint64(1) << 40) ? mb << 20 : 0;
}

void applyMemoryLimit(const CfgStore &store)
{
    const qint64 bytes = configuredMemoryLimit(store);
    if (bytes > 0)
        SliceBudget::instance().setLimit(bytes);
}

int runNorv(int &argc, char **argv)
{
    QApplication app(argc, argv);
    QTranslator translator;

    // Every relative path later on (configuration file, included files) is
    // resolved against the program's own directory.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    // The application object has taken its own options out of argv.
    cfgStore.init(argc, argv, false, QStringLiteral("config.cfg"),
                  {QStringLiteral("-c"), QStringLiteral("-config")});

    const QString cfgName = configFileName(cfgStore);
    const bool readOk = cfgStore.readFile(cfgName);
    qDebug() << "read Ok" << readOk << cfgName;

    const QString exeBase = executableBaseName(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());

    const QString dataRoot = decideDataRoot(cfgStore, QDir::current().absolutePath());
    qDebug() << "data root" << dataRoot << cfgStore.value(QStringLiteral("DataRoot"), QStringLiteral("aa"));

    applyMemoryLimit(cfgStore);

    if (decideJapanese(cfgStore, exeBase)) {
        if (translator.load(QStringLiteral(":Norv_ja_JP"), QCoreApplication::applicationDirPath()))
            QCoreApplication::installTranslator(&translator);
    }

    DoZode window(dataRoot, nullptr);
    QObject::connect(&window, &DoZode::finishing, &app, &QCoreApplication::quit);
    window.show();
    return app.exec();
}
