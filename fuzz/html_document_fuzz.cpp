// Page HTML from the groupware server: parse, query and write it out again as the page
// converter does.

#include "HtmlDocument.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HtmlDocument document;
    if (!document.write(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))))
        return 0;
    const HtmlElement root = document.documentElement();
    if (!root.isNull()) {
        (void)root.innerText();
        (void)root.outerHTML();
    }
    HtmlElement header = document.getElementById(QStringLiteral("HeaderStart"));
    if (!header.isNull())
        (void)header.innerText();
    for (const QString& tag : {QStringLiteral("img"), QStringLiteral("meta"), QStringLiteral("iframe")}) {
        for (HtmlElement element : document.getElementsByTagName(tag)) {
            (void)element.attributes();
            (void)element.src();
            (void)element.nameProp();
            element.setAttribute(QStringLiteral("src"), QStringLiteral("cid:BrimvaultCID##001"));
        }
    }
    // Removing an element keeps the others of an earlier snapshot valid.
    const QList<HtmlElement> divs = document.getElementsByTagName(QStringLiteral("div"));
    for (HtmlElement element : divs)
        element.removeNode();
    for (const HtmlElement& element : divs)
        (void)element.innerHTML();
    if (!root.isNull())
        (void)root.outerHTML();
    return 0;
}
