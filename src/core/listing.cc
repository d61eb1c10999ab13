// The listing, through the wide registry functions with fixed buffers. Names
// and text data come back as UTF-8, whatever the process's code page, and the
// limits are counted in those UTF-8 bytes.
#include "core/listing.h"

#include <cstring>

#include "common/root_keys.h"
#include "common/value_data.h"
#include "platform/registry_operations.h"
#include "platform/text.h"

namespace hivekit {
namespace {

// The buffers of the listing, in UTF-8 bytes: a path, a name with its
// terminator, and a value's data. What does not fit is left out.
constexpr std::size_t kPathBufferBytes = 260;
constexpr std::size_t kNameBufferBytes = 255;
constexpr std::size_t kDataBufferBytes = 8191;

// Every UTF-16 unit takes at least one UTF-8 byte, so a name of more units than
// the name buffer's bytes, or text data of more whole units than the data
// buffer's bytes, cannot fit: the wide buffers need hold no more.
constexpr std::uint32_t kNameBufferUnits = kNameBufferBytes;
constexpr std::uint32_t kWideDataBufferBytes = 2 * kDataBufferBytes + 1;

// Cuts text at its first zero byte, if it has one.
void cutAtZero(std::string* text) {
  const void* zero = std::memchr(text->data(), 0, text->size());
  if (zero == nullptr) return;
  text->resize(static_cast<std::size_t>(static_cast<const char*>(zero) - text->data()));
}

// Text data whose units are all ASCII, the usual case, which the converter
// turns into a byte a unit: *text receives the units up to the first NUL. False,
// with *text unspecified, when a unit is not ASCII.
bool asciiText(const char* bytes, std::size_t unitCount, std::string* text) {
  std::size_t length = unitCount;
  text->resize(unitCount);
  for (std::size_t i = 0; i < unitCount; ++i) {
    const auto low = static_cast<unsigned char>(bytes[2 * i]);
    if (bytes[2 * i + 1] != 0 || low >= 0x80) return false;
    if (low == 0 && length == unitCount) length = i;
    (*text)[i] = static_cast<char>(low);
  }
  text->resize(length);
  return true;
}

// The value's data as the listing gives them: text converted to UTF-8, every
// whole unit and its terminators included; other types' bytes as stored; both
// up to the first zero byte. False when they do not fit the data buffer.
bool listedData(ValueType type, const std::uint8_t* data, std::uint32_t byteCount,
                std::string* text) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  if (!isTextType(type)) {
    if (byteCount > kDataBufferBytes) return false;
    text->assign(bytes, byteCount);
    cutAtZero(text);
    return true;
  }
  // Whole units only: a last odd byte is no character.
  const std::size_t unitCount = byteCount / 2;
  if (asciiText(bytes, unitCount, text)) return unitCount <= kDataBufferBytes;
  *text = wideToUtf8(utf16LeUnits(bytes, byteCount));
  if (text->size() > kDataBufferBytes) return false;
  cutAtZero(text);
  return true;
}

// Keeps each value that fits the listing's buffers, as UTF-8.
class ListedValues final : public platform::ValueVisitor {
 public:
  ListedValues(std::vector<std::string>* names, std::vector<std::string>* data)
      : names_(names), data_(data) {}

  void visit(std::uint32_t, const platform::EnumeratedValue& value) override {
    if (value.status != status::kSuccess) return;
    if (value.nameLength >= kNameBufferUnits || value.byteCount > kWideDataBufferBytes) return;
    // Made in place, and taken back when the value does not fit.
    names_->push_back(wideToUtf8(value.name, value.nameLength));
    data_->emplace_back();
    if (names_->back().size() >= kNameBufferBytes ||
        !listedData(value.type, value.data, value.byteCount, &data_->back())) {
      names_->pop_back();
      data_->pop_back();
    }
  }

 private:
  std::vector<std::string>* names_;
  std::vector<std::string>* data_;
};

}  // namespace

void enumerateValues(const std::string& path, std::vector<std::string>* names,
                     std::vector<std::string>* data) {
  // A path that does not fit the path buffer lists nothing.
  if (path.size() >= kPathBufferBytes) return;
  const WideString subkey = utf8ToWide(path);

  KeyHandle key = nullptr;
  if (platform::openKey(currentUserKey(), subkey.c_str(), access::kRead, &key) !=
      status::kSuccess) {
    return;
  }
  std::uint32_t valueCount = 0;
  if (platform::queryValueCount(key, &valueCount) != status::kSuccess) {
    platform::closeKey(key);
    return;
  }

  names->reserve(valueCount);
  data->reserve(valueCount);
  ListedValues listed(names, data);
  platform::enumValues(key, valueCount, kNameBufferUnits, kWideDataBufferBytes, listed);
  platform::closeKey(key);
}

}  // namespace hivekit
