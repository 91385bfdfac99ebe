/*
 * Reads AUTO mode's directory for a setting name from an INI file through a closure that shares
 * one QSettings object across calls. Each call searches group AUTO case-insensitively and returns
 * the value trimmed, or empty when no key matches.
 */
#include "ui/auto_directories.h"

#include <QSettings>
#include <QStringList>
#include <memory>

#include "host/config_dir.h"

std::filesystem::path AutoDirectoriesFile() { return ConfigDirectory() / "auto_dirs.ini"; }

TAutoDirectorySetting AutoDirectorySettings(const std::filesystem::path& file) {
  auto settings = std::make_shared<QSettings>(QString::fromLocal8Bit(file.c_str()), QSettings::IniFormat);
  return [settings](const std::string& settingName) -> std::string {
    settings->beginGroup(QStringLiteral("AUTO"));
    const QStringList keys = settings->childKeys();
    QVariant value;
    for (const QString& key : keys) {
      // The first key equal to the name, ignoring case, wins.
      if (key.compare(QString::fromLatin1(settingName.c_str()), Qt::CaseInsensitive) == 0) {
        value = settings->value(key);
        break;
      }
    }
    settings->endGroup();
    // An unquoted value with a comma reads as a list; a directory may hold one.
    const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                  : value.toString();
    return text.trimmed().toLocal8Bit().toStdString();
  };
}
