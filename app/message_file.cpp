#include "app/message_file.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "app/echoed_box.h"
#include "core/bounded_file.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/text_cut.h"

namespace {

constexpr size_t kMaxAttributeBytes = 255;
constexpr size_t kMaxVersionBytes = 9;
constexpr size_t kMaxErrorBytes = 511;
constexpr qsizetype kMaxPathCharacters = 255;

// The parts of the document the reader looks at, kept as a small tree so that the body's
// child can be written back out as XML.
struct Node {
  enum Kind { Element, Text, CData, Comment, Instruction } kind;
  QString name;  // element name as written, or the instruction's target
  QXmlStreamAttributes attributes;
  QString text;  // character data, comment text or instruction data
  std::vector<std::unique_ptr<Node>> children;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Reads the whole document into a tree. Refuses document type definitions (so no entity,
// internal or external, is ever expanded and nothing is fetched), files above the size limit
// and nesting deeper than the depth limit.
std::unique_ptr<Node> LoadDocument(const std::string& path, bool* opened) {
  std::string content;
  const BoundedRead read =
      ReadBoundedFile(path, static_cast<size_t>(kMaxMessageFileBytes), &content);
  *opened = read != BoundedRead::CannotRead;
  if (read != BoundedRead::Read) return nullptr;

  // The reader works on the text in place; content outlives it.
  QXmlStreamReader reader(
      QByteArray::fromRawData(content.data(), static_cast<qsizetype>(content.size())));
  reader.setNamespaceProcessing(false);  // names and xmlns attributes stay as written
  auto document = std::make_unique<Node>();
  document->kind = Node::Element;
  std::vector<Node*> open{document.get()};
  const auto append = [&open](Node::Kind kind) -> Node& {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    Node& added = *node;
    open.back()->children.push_back(std::move(node));
    return added;
  };
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        if (static_cast<int>(open.size()) > kMaxMessageFileDepth) return nullptr;
        Node& element = append(Node::Element);
        element.name = reader.qualifiedName().toString();
        element.attributes = reader.attributes();
        open.push_back(&element);
        break;
      }
      case QXmlStreamReader::EndElement:
        open.pop_back();
        break;
      case QXmlStreamReader::Characters: {
        if (open.size() == 1) break;  // white space around the root
        const Node::Kind kind = reader.isCDATA() ? Node::CData : Node::Text;
        auto& siblings = open.back()->children;
        // The reader may hand one run of text over in pieces; it is one text node.
        if (kind == Node::Text && !siblings.empty() && siblings.back()->kind == Node::Text)
          siblings.back()->text += reader.text();
        else
          append(kind).text = reader.text().toString();
        break;
      }
      case QXmlStreamReader::Comment:
        if (open.size() > 1) append(Node::Comment).text = reader.text().toString();
        break;
      case QXmlStreamReader::ProcessingInstruction:
        if (open.size() > 1) {
          Node& pi = append(Node::Instruction);
          pi.name = reader.processingInstructionTarget().toString();
          pi.text = reader.processingInstructionData().toString();
        }
        break;
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
      case QXmlStreamReader::Invalid:
        return nullptr;
      default:
        break;
    }
  }
  if (reader.hasError()) return nullptr;
  return document;
}

bool IsWhitespace(const Node& node) {
  return node.kind == Node::Text && node.text.trimmed().isEmpty();
}

// The first element, in document order, on the path of names from the document node.
const Node* Select(const Node& from, const std::vector<const char*>& path, size_t step = 0) {
  if (step == path.size()) return &from;
  for (const auto& child : from.children) {
    if (child->kind != Node::Element || child->name != QLatin1String(path[step])) continue;
    if (const Node* found = Select(*child, path, step + 1)) return found;
  }
  return nullptr;
}

std::optional<std::string> Attribute(const Node* element, const char* name, size_t maxBytes) {
  if (!element || !element->attributes.hasAttribute(QLatin1String(name))) return std::nullopt;
  return CutToBytes(element->attributes.value(QLatin1String(name)).toLocal8Bit().toStdString(),
                    maxBytes);
}

QString TextContent(const Node& node) {
  if (node.kind == Node::Text || node.kind == Node::CData) return node.text;
  QString text;
  if (node.kind == Node::Element)
    for (const auto& child : node.children) text += TextContent(*child);
  return text;
}

QString Escape(const QString& text, bool attribute) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>' && !attribute)
      out += "&gt;";
    else if (c == '"' && attribute)
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

void Serialise(const Node& node, QString& out) {
  switch (node.kind) {
    case Node::Text:
      out += Escape(node.text, false);
      break;
    case Node::CData:
      out += "<![CDATA[" + node.text + "]]>";
      break;
    case Node::Comment:
      out += "<!--" + node.text + "-->";
      break;
    case Node::Instruction:
      out += "<?" + node.name + (node.text.isEmpty() ? "" : " " + node.text) + "?>";
      break;
    case Node::Element:
      out += '<' + node.name;
      for (const QXmlStreamAttribute& a : node.attributes)
        out +=
            ' ' + a.qualifiedName().toString() + "=\"" + Escape(a.value().toString(), true) + '"';
      if (node.children.empty()) {
        out += "/>";
        break;
      }
      out += '>';
      for (const auto& child : node.children) Serialise(*child, out);
      out += "</" + node.name + '>';
      break;
  }
}

// Builds the body from the body element by its type; returns the error text, empty on
// success.
std::string ReadBody(const Node& body, MessageFile& m) {
  const std::string type = Attribute(&body, "type", kMaxAttributeBytes).value_or("xml");
  if (type == "xml") {
    // Indentation between the body's tags is not content.
    std::vector<const Node*> children;
    for (const auto& child : body.children)
      if (!IsWhitespace(*child)) children.push_back(child.get());
    if (children.size() != 1)
      return Format("Body element has %i child nodes - only 1 allow for data type xml",
                    static_cast<int>(children.size()));
    QString xml;
    Serialise(*children.front(), xml);
    m.body = "<?xml version='1.0' encoding='utf-8'?>" + xml.toUtf8().toStdString();
    return {};
  }
  if (type == "text") {
    m.body = TextContent(body).toUtf8().toStdString();
    return {};
  }
  if (type == "base64") {
    QByteArray encoded = TextContent(body).toLatin1();
    encoded = encoded.simplified().replace(' ', "");
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return "Error - failed to get typed value of body element";
    m.body = decoded.decoded.toStdString();
    return {};
  }
  return Format("Unknown body data type: %s", type.c_str());
}

std::string Read(const std::string& path, MessageFile& m) {
  const QString name = QString::fromLocal8Bit(path.c_str());
  bool opened = false;
  const std::unique_ptr<Node> document =
      name.size() > kMaxPathCharacters ? nullptr : LoadDocument(path, &opened);
  // A name that leads to no readable file is most often a mistyped argument; say so rather
  // than blame the file's content.
  if (!document && !opened && name.size() <= kMaxPathCharacters)
    return Format("Cannot open message file '%s'", path.c_str());
  if (!document) return Format("Failed to load xml from file %s", path.c_str());

  const Node* root = Select(*document, {"halvora-msg"});
  const std::string version = Attribute(root, "version", kMaxVersionBytes).value_or("1.0");
  if (version != "1.0")
    return Format("halvora-msg message is version %s - only 1.0 is supported", version.c_str());

  const auto host = Attribute(Select(*document, {"halvora-msg", "header", "server"}), "hostname",
                              kMaxAttributeBytes);
  if (!host) return "Error reading hostname attrib of /halvora-msg/header/server from message";
  m.serverHost = *host;

  const Node* user = Select(*document, {"halvora-msg", "header", "user"});
  if (auto v = Attribute(user, "name", kMaxAttributeBytes)) m.userName = *v;
  if (auto v = Attribute(user, "password", kMaxAttributeBytes)) m.password = *v;
  const Node* destination = Select(*document, {"halvora-msg", "header", "destination"});
  if (auto v = Attribute(destination, "app", kMaxAttributeBytes)) m.destinationApp = *v;
  if (auto v = Attribute(destination, "msg-id", kMaxAttributeBytes)) m.messageId = *v;

  const Node* body = Select(*document, {"halvora-msg", "body"});
  if (!body) return "Error - no body node in message";
  return ReadBody(*body, m);
}

}  // namespace

MessageFile ReadMessageFile(const std::string& path) {
  MessageFile m;
  viewerLog.WriteLine(0, "hvmessage filename: %s", path.c_str());
  const std::string error = Read(path, m);
  if (!error.empty()) {
    // Nothing of a refused file is handed on, so its credentials cannot be used by mistake.
    m = MessageFile();
    m.error = CutToBytes(error, kMaxErrorBytes);
    return m;
  }
  m.valid = true;
  return m;
}

void ReportInvalidMessage(const MessageFile& message) {
  ShowEchoedBox(platform::MessageKind::Error, LoadString(IDS_CAPTION), message.error);
  viewerLog.WriteLine(0, "hvmessage invalid: %s", message.error.c_str());
}
