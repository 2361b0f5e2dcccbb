#include "HeaderBlockEncoder.h"

QString HeaderBlockEncoder::QuotedPrintableUtf8(const QString&) { return {}; }
QString HeaderBlockEncoder::EncodeWord(const QString&, const QString&) { return {}; }
QString HeaderBlockEncoder::EncodeAddressList(const QString&, const QString&, const QString&) { return {}; }
void HeaderBlockEncoder::SplitToArray(const QString&, const QString&, QStringList&) {}
QString HeaderBlockEncoder::GetHeaderField(const QString&, const QString&) { return {}; }
QString HeaderBlockEncoder::MonthNumber(const QString&) { return {}; }
QString HeaderBlockEncoder::NormalizeDate(const QString&, const QString&) { return {}; }
HeaderBlockResult HeaderBlockEncoder::EncodeHeaderBlock(const QString&, const HeaderBlockOptions&) { return {}; }
QString HeaderBlockEncoder::CharsetFromMetaContent(const QString&) { return {}; }
QString HeaderBlockEncoder::DecodeIso2022Kr(QByteArrayView) { return {}; }
bool HeaderBlockEncoder::IsIso2022Kr(QByteArrayView) { return false; }
