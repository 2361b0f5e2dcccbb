// XML replies of the groupware server: the document list and the folder views, read with
// the queries the client makes of them.

#include "XmlDom.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CXmlDom document;
    if (!document.InitXMLDom(
            QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))))
        return 0;
    QStringList values;
    QStringList texts;
    QStringList rows;
    QString text;
    document.GetSingleNodeText("brimvault/issuccess", text);
    document.GetAttributeValuesAndTexts("brimvault/documents/doc", "unid", values, texts);
    document.GetAttributeValues("brimvault/documents/doc", "size", values);
    document.GetSingleNodeText("viewentries", text);
    document.GetAttributeValues("viewentries", "toplevelentries", values);
    document.GetEntryRows("viewentries/viewentry", "entrydata", rows, "|@|", "|^|");
    document.GetAttributeValues("viewentries/viewentry", "unid", values);
    return 0;
}
