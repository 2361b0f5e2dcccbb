#pragma once

#include "DocumentListLoader.h"
#include "LaunchParams.h"

#include <QLocale>
#include <QString>

#include <functional>

class InstanceGuard;
class OutStream;
class ProgramStarter;

// Everything start-up does before the main dialog gets its values, in this
// order: the parameter test, decoding the launch text, the viewer hand-off,
// the single-instance rule, the bridge start, the launch values, the language
// bundle, the update offer, removing the settings file on request, the window
// title and the document list. What it reaches outside the process comes in as
// services, so that the whole order runs in tests.
class StartupSequence {
public:
    // Caption of the program's own message boxes.
    static constexpr const char* kCaption = "Brimvault_Client";
    // The viewer program that takes viewing requests, in the program folder.
    static constexpr const char* kViewerProgram = "BrimvaultViewer_Client";

    struct Services {
        ProgramStarter& starter;
        InstanceGuard& instance;
        std::function<void()> startBridge; // starts the local bridge; its failure does not stop start-up
        DocumentListLoader::Fetch fetch;   // the document-list request
        OutStream& log;                    // the application log
        QString localVersion;              // this program's version
        QLocale systemLocale = QLocale::system();
    };

    enum class Outcome {
        End,        // start-up ends without a window
        OpenDialog, // the values are ready for the main dialog
    };

    explicit StartupSequence(Services services);

    Outcome Run(const QString& commandLine);

    // After Run: the launch values (VER holds the local version, WT the full
    // window title), the language code recorded by
    // the loader, whether a bundle was loaded, and the document maps.
    const LaunchParams& Params() const { return m_params; }
    const QString& LangCode() const { return m_langCode; }
    bool LanguageLoaded() const { return m_languageLoaded; }
    DocumentMaps& Maps() { return m_maps; }
    // The list address requested at start-up (empty when none was).
    const QString& ListAddress() const { return m_listAddress; }

private:
    bool HandToViewer(const QString& commandLine);
    void LoadLanguage();
    void LoadLanguageFromProfile();
    bool LoadBundle(const QString& code, const QString& errorCaption);
    void RemoveSettingsFile();
    void LoadDocumentList();
    void Debug(const QString& text) const;

    Services m_services;
    LaunchParams m_params;
    QString m_langCode;
    bool m_languageLoaded = false;
    DocumentMaps m_maps;
    QString m_listAddress;
};
