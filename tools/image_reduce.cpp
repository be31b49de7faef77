#include "tools/image_reduce.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/numeric.h"
#include "base/page_render.h"

namespace vx {

namespace {

// Images smaller than this are cheap for PDFium to reduce itself.
constexpr std::uint64_t MIN_SOURCE_PIXELS = 1 << 16;
// Larger images are left to PDFium, which has its own limits.
constexpr std::uint64_t MAX_SOURCE_PIXELS = std::uint64_t{1} << 28;
// A slant of the image's sides smaller than this many device pixels over
// the whole image is taken as none.
constexpr double MAX_SKEW_PIXELS = 0.05;

// ------------------------------------------------------------ area reduction

// For each target index along one side: the weights (summing to 256) of
// `taps` consecutive source indices from `first`. Every target has the same
// number of taps, the most any of them needs, the rest weighing zero, so
// that the loops over them have a fixed length.
struct AxisTaps {
  std::size_t taps = 0;
  std::vector<int> first;              // first + taps <= the source's length
  std::vector<std::uint16_t> weights;  // `taps` a target
};

AxisTaps area_taps(int source, int target) {
  const double ratio = static_cast<double>(source) / target;
  // The share of each source index in each target's area.
  std::vector<int> first(static_cast<std::size_t>(target));
  std::vector<std::size_t> offset(static_cast<std::size_t>(target) + 1);
  std::vector<std::uint16_t> weights;
  for (int t = 0; t < target; ++t) {
    const double lo = t * ratio;
    const double hi = std::min(static_cast<double>(source), (t + 1) * ratio);
    const int from = clamp_floor<int>(lo, 0, source - 1);
    const int end = clamp_ceil<int>(hi, from + 1, source);
    const std::size_t start = weights.size();
    int sum = 0;
    std::size_t largest = start;
    for (int s = from; s < end; ++s) {
      const double cover = std::min<double>(s + 1, hi) - std::max<double>(s, lo);
      const auto weight = clamp_round<std::uint16_t>(cover / ratio * 256, 0, 256);
      weights.push_back(weight);
      sum += weight;
      if (weight > weights[largest]) largest = weights.size() - 1;
    }
    // Rounding may leave the sum a little off 256; the largest share absorbs
    // it. Where many small shares were rounded up by more than the largest
    // holds (factors above about 20), the shares are instead the steps of
    // the rounded running total, which end at 256 exactly.
    const int surplus = sum - 256;
    if (surplus <= weights[largest]) {
      weights[largest] = static_cast<std::uint16_t>(weights[largest] - surplus);
    } else {
      auto total = [&](double at) { return std::lround((at - lo) / ratio * 256); };
      for (int s = from; s < end; ++s) {
        weights[start + static_cast<std::size_t>(s - from)] = static_cast<std::uint16_t>(
            total(std::min<double>(s + 1, hi)) - total(std::max<double>(s, lo)));
      }
    }
    first[static_cast<std::size_t>(t)] = from;
    offset[static_cast<std::size_t>(t) + 1] = weights.size();
  }
  // The same shares, padded with zeros to a fixed count. An area near the
  // end starts earlier instead, so that no tap lies past the source.
  AxisTaps taps;
  for (std::size_t t = 0; t + 1 < offset.size(); ++t) {
    taps.taps = std::max(taps.taps, offset[t + 1] - offset[t]);
  }
  taps.first.resize(first.size());
  taps.weights.assign(first.size() * taps.taps, 0);
  for (std::size_t t = 0; t < first.size(); ++t) {
    const int from = std::min(first[t], source - static_cast<int>(taps.taps));
    taps.first[t] = from;
    std::copy(
        weights.begin() + static_cast<std::ptrdiff_t>(offset[t]),
        weights.begin() + static_cast<std::ptrdiff_t>(offset[t + 1]),
        taps.weights.begin() + static_cast<std::ptrdiff_t>(t * taps.taps) + (first[t] - from));
  }
  return taps;
}

// Target pixels [`begin`, `end`) of one row of column sums (values up to
// 255 * 256) reduced across into `out`, `T` taps a target pixel (any count
// when T is 0).
template <std::size_t C, std::size_t T>
void reduce_row(const std::uint16_t* in, const AxisTaps& columns, std::size_t begin,
                std::size_t end, std::uint8_t* out) {
  const std::size_t taps = T != 0 ? T : columns.taps;
  const int* first = columns.first.data();
  const std::uint16_t* weight = columns.weights.data() + begin * taps;
  out += begin * C;
  for (std::size_t tx = begin; tx < end; ++tx, weight += taps, out += C) {
    const std::uint16_t* pixel = in + static_cast<std::size_t>(first[tx]) * C;
    std::array<std::uint32_t, C> value{};
    for (std::size_t i = 0; i < taps; ++i) {
      for (std::size_t k = 0; k < C; ++k) value[k] += std::uint32_t{weight[i]} * pixel[i * C + k];
    }
    for (std::size_t k = 0; k < C; ++k)
      out[k] = static_cast<std::uint8_t>((value[k] + 32768) >> 16);
  }
}

#if defined(__GNUC__)
// Reductions two target pixels at a time, in eight 16-bit lanes (GCC's and
// Clang's vector types, which compile to SSE2 or NEON). The rounded result
// (s + 32768) >> 16 of a weighted sum s of column sums (each up to
// 255 * 256, weights summing to 256) is computed from the weighted sums of
// their high and low bytes, which fit 16 bits each: with
// s = 256 * high + low, (s + 32768) >> 16 equals
// (high + (low >> 8) + 128) >> 8, which stays below 2^16 as the result is
// at most 255. The results equal reduce_row's.
using Lanes = std::uint16_t __attribute__((vector_size(16)));
using Halves = std::uint64_t __attribute__((vector_size(16)));

// The bits of `from` as a `To` of the same size (std::bit_cast, which the
// C++17 builds of this file do not have).
template <typename To, typename From>
To same_bits(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// Four values from `a` in lanes 0-3 and four from `b` in lanes 4-7.
Lanes load_pair(const std::uint16_t* a, const std::uint16_t* b) {
  std::uint64_t low_half = 0, high_half = 0;
  std::memcpy(&low_half, a, sizeof low_half);
  std::memcpy(&high_half, b, sizeof high_half);
  return same_bits<Lanes>(Halves{low_half, high_half});
}

// Whether reduce_row_paired takes rows of `channels` with these columns.
bool pairs_apply(std::size_t channels, const AxisTaps& columns) {
  return channels != 1 || columns.taps <= 4;
}

// The weights of each two target pixels side by side, in the lanes that
// reduce_row_paired multiplies: of 3 or 4 channels a vector a tap, the
// first pixel's weight in lanes 0-3 and the second's in lanes 4-7; of one
// channel a vector a pair, the first pixel's four taps (zero past its
// count) in lanes 0-3 and the second's in lanes 4-7.
std::vector<Lanes> paired_weights(std::size_t channels, const AxisTaps& columns) {
  std::vector<Lanes> pairs;
  const std::size_t targets = columns.first.size();
  auto weight = [&columns](std::size_t tx, std::size_t i) -> std::uint16_t {
    return i < columns.taps ? columns.weights[tx * columns.taps + i] : 0;
  };
  for (std::size_t tx = 0; tx + 1 < targets; tx += 2) {
    if (channels == 1) {
      pairs.push_back(Lanes{weight(tx, 0), weight(tx, 1), weight(tx, 2), weight(tx, 3),
                            weight(tx + 1, 0), weight(tx + 1, 1), weight(tx + 1, 2),
                            weight(tx + 1, 3)});
      continue;
    }
    for (std::size_t i = 0; i < columns.taps; ++i) {
      const std::uint16_t a = weight(tx, i), b = weight(tx + 1, i);
      pairs.push_back(Lanes{a, a, a, a, b, b, b, b});
    }
  }
  return pairs;
}

// Lanes 0 to C - 1 and 4 to 3 + C (values up to 255) as bytes to `out`,
// two pixels side by side.
template <std::size_t C>
void store_pair(Lanes result, std::uint8_t* out) {
  using Bytes = std::uint8_t __attribute__((vector_size(8)));
  const auto packed = same_bits<std::uint64_t>(__builtin_convertvector(result, Bytes));
  if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
    for (std::size_t k = 0; k < C; ++k) {
      out[k] = static_cast<std::uint8_t>(result[k]);
      out[C + k] = static_cast<std::uint8_t>(result[4 + k]);
    }
  } else if constexpr (C == 4) {
    std::memcpy(out, &packed, 8);
  } else {
    // Written from a register: bytes read back from memory right after a
    // vector store wait for it.
    const std::uint64_t six = (packed & 0xffffff) | ((packed >> 8) & 0xffffff000000);
    const auto head = static_cast<std::uint32_t>(six);
    const auto tail = static_cast<std::uint16_t>(six >> 32);
    std::memcpy(out, &head, 4);
    std::memcpy(out + 4, &tail, 2);
  }
}

// As reduce_row over the whole row, two target pixels at a time, for C 3
// or 4: a tap of each pixel (its C values and, for C 3, one more) fills
// four lanes. `in` holds one value more after the row.
template <std::size_t C, std::size_t T>
void reduce_row_paired(const std::uint16_t* in, const AxisTaps& columns,
                       const std::vector<Lanes>& weights, std::uint8_t* out) {
  static_assert(C == 3 || C == 4);
  const std::size_t taps = T != 0 ? T : columns.taps;
  const std::size_t targets = columns.first.size();
  const int* first = columns.first.data();
  const Lanes* weight = weights.data();
  for (std::size_t tx = 0; tx + 1 < targets; tx += 2, weight += taps) {
    const std::uint16_t* a = in + static_cast<std::size_t>(first[tx]) * C;
    const std::uint16_t* b = in + static_cast<std::size_t>(first[tx + 1]) * C;
    Lanes high{}, low{};
    for (std::size_t i = 0; i < taps; ++i, a += C, b += C) {
      const Lanes sums = load_pair(a, b);
      high += weight[i] * (sums >> 8);
      low += weight[i] * (sums & 0xff);
    }
    store_pair<C>((high + (low >> 8) + 128) >> 8, out + tx * C);
  }
  if (targets % 2 != 0) reduce_row<C, T>(in, columns, targets - 1, targets, out);
}

// As reduce_row over the whole row, two target pixels at a time, for one
// channel and at most four taps: a pixel's taps, four consecutive values,
// fill four lanes, whose products are then added within their 64-bit half
// (each partial sum fits 16 bits, so none carries into the next lane).
// `in` holds three values more after the row.
template <>
void reduce_row_paired<1, 0>(const std::uint16_t* in, const AxisTaps& columns,
                             const std::vector<Lanes>& weights, std::uint8_t* out) {
  const std::size_t targets = columns.first.size();
  const int* first = columns.first.data();
  const Lanes* weight = weights.data();
  for (std::size_t tx = 0; tx + 1 < targets; tx += 2, ++weight) {
    const Lanes sums = load_pair(in + first[tx], in + first[tx + 1]);
    auto high = same_bits<Halves>(*weight * (sums >> 8));
    auto low = same_bits<Halves>(*weight * (sums & 0xff));
    high += high >> 32;
    high += high >> 16;
    low += low >> 32;
    low += low >> 16;
    const Halves result = ((high & 0xffff) + ((low & 0xffff) >> 8) + 128) >> 8;
    out[tx] = static_cast<std::uint8_t>(result[0]);
    out[tx + 1] = static_cast<std::uint8_t>(result[1]);
  }
  if (targets % 2 != 0) reduce_row<1, 0>(in, columns, targets - 1, targets, out);
}
#else
struct Lanes {};
bool pairs_apply(std::size_t, const AxisTaps&) { return false; }
std::vector<Lanes> paired_weights(std::size_t, const AxisTaps&) { return {}; }
#endif

template <std::size_t C, std::size_t T>
void reduce_row(const std::uint16_t* in, const AxisTaps& columns, const std::vector<Lanes>* paired,
                std::uint8_t* out) {
#if defined(__GNUC__)
  if (paired != nullptr) {
    constexpr std::size_t PAIRED_TAPS = C == 1 ? 0 : T;  // one grey loop for up to four
    return reduce_row_paired<C, PAIRED_TAPS>(in, columns, *paired, out);
  }
#endif
  reduce_row<C, T>(in, columns, 0, columns.first.size(), out);
}

template <std::size_t C>
void reduce_row(const std::uint16_t* in, const AxisTaps& columns, const std::vector<Lanes>* paired,
                std::uint8_t* out) {
  switch (columns.taps) {
    case 1:
      return reduce_row<C, 1>(in, columns, paired, out);
    case 2:
      return reduce_row<C, 2>(in, columns, paired, out);
    case 3:
      return reduce_row<C, 3>(in, columns, paired, out);
    case 4:
      return reduce_row<C, 4>(in, columns, paired, out);
    default:
      return reduce_row<C, 0>(in, columns, paired, out);
  }
}

// One row of column sums reduced across into `out`, two pixels at a time
// when `paired` holds paired_weights().
void reduce_row(const std::uint16_t* in, const AxisTaps& columns, std::size_t channels,
                const std::vector<Lanes>* paired, std::uint8_t* out) {
  switch (channels) {
    case 1:
      return reduce_row<1>(in, columns, paired, out);
    case 3:
      return reduce_row<3>(in, columns, paired, out);
    default:
      return reduce_row<4>(in, columns, paired, out);
  }
}

// The weighted sum of up to three source rows into `sums` (`count` values).
void sum_rows(const std::uint8_t* const* in, const std::uint16_t* weights, std::size_t rows,
              std::size_t count, std::uint16_t* sums) {
  // Unrolled by the number of rows, so that each sum is written once.
  switch (rows) {
    case 1:
      for (std::size_t i = 0; i < count; ++i) {
        sums[i] = static_cast<std::uint16_t>(weights[0] * in[0][i]);
      }
      break;
    case 2:
      for (std::size_t i = 0; i < count; ++i) {
        sums[i] = static_cast<std::uint16_t>(weights[0] * in[0][i] + weights[1] * in[1][i]);
      }
      break;
    default:
      for (std::size_t i = 0; i < count; ++i) {
        sums[i] = static_cast<std::uint16_t>(weights[0] * in[0][i] + weights[1] * in[1][i] +
                                             weights[2] * in[2][i]);
      }
      break;
  }
}

}  // namespace

void reduce_by_area(const std::uint8_t* source, int source_width, int source_height,
                    std::size_t source_stride, int channels, std::uint8_t* target, int target_width,
                    int target_height, std::size_t target_stride) {
  const AxisTaps columns = area_taps(source_width, target_width);
  const AxisTaps rows = area_taps(source_height, target_height);
  const auto c = static_cast<std::size_t>(channels);
  // Down the columns first, over whole source rows (a loop the compiler
  // vectorises), then across, once per target row. Weights sum to 256, so
  // a column sum stays within 255 * 256 and fits 16 bits.
  const std::size_t source_values = static_cast<std::size_t>(source_width) * c;
  // Three values more, which the paired reductions read with the last
  // pixel (four values at a time) and weigh zero.
  std::vector<std::uint16_t> column_sums(source_values + 3);
  const bool pairs = pairs_apply(c, columns);
  const std::vector<Lanes> paired = pairs ? paired_weights(c, columns) : std::vector<Lanes>();
  std::vector<const std::uint8_t*> in(rows.taps);
  std::vector<std::uint16_t> y_weights(rows.taps);
  for (std::size_t ty = 0; ty < static_cast<std::size_t>(target_height); ++ty) {
    // The rows that weigh anything: the first three summed in one pass, any
    // more (factors above 2) added after.
    std::size_t count = 0;
    for (std::size_t i = 0; i < rows.taps; ++i) {
      const std::uint16_t weight = rows.weights[ty * rows.taps + i];
      if (weight == 0) continue;
      in[count] =
          source + static_cast<std::size_t>(rows.first[ty] + static_cast<int>(i)) * source_stride;
      y_weights[count++] = weight;
    }
    std::uint16_t* sums = column_sums.data();
    sum_rows(in.data(), y_weights.data(), std::min<std::size_t>(count, 3), source_values, sums);
    for (std::size_t i = 3; i < count; ++i) {
      const std::uint8_t* row = in[i];
      const std::uint16_t weight = y_weights[i];
      for (std::size_t k = 0; k < source_values; ++k) {
        sums[k] = static_cast<std::uint16_t>(sums[k] + weight * row[k]);
      }
    }
    reduce_row(sums, columns, c, pairs ? &paired : nullptr, target + ty * target_stride);
  }
}

namespace {

// ------------------------------------------------------------ JPEG decoding

// A decoded image: `channels` bytes a pixel (1 grey, 3 blue-green-red), in
// a buffer kept from one image to the next.
struct Decoded {
  std::vector<std::uint8_t>* pixels = nullptr;
  int width = 0;
  int height = 0;
  int channels = 0;
};

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}
void jpeg_silent(j_common_ptr) {}

// Decodes `data` at the smallest DCT scale (eighths) that still gives at
// least twice `min_width` x `min_height` pixels. False when libjpeg fails or warns
// (damaged data, which PDFium may draw otherwise), or the JPEG is not 8-bit
// grey or colour of `expected_width` x `expected_height`. setjmp keeps only
// plain data in this frame; `out` belongs to the caller.
bool decode_scaled_jpeg(jpeg_decompress_struct* cinfo, JpegFailure* failure,
                        const std::vector<std::uint8_t>* data, unsigned expected_width,
                        unsigned expected_height, int min_width, int min_height, Decoded* out) {
  if (setjmp(failure->jump)) return false;
  jpeg_mem_src(cinfo, data->data(), static_cast<unsigned long>(data->size()));
  jpeg_read_header(cinfo, TRUE);
  if (cinfo->image_width != expected_width || cinfo->image_height != expected_height ||
      cinfo->data_precision != 8 || (cinfo->num_components != 1 && cinfo->num_components != 3) ||
      cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
    return false;
  }
  // Eighths of the full size, so that each side keeps at least twice its
  // target: scaled nearer the target, the DCT's own reduction of sharp
  // strokes (a scanned page) differs visibly from an average over areas.
  const unsigned long wide =
      (16ul * static_cast<unsigned long>(min_width) + expected_width - 1) / expected_width;
  const unsigned long tall =
      (16ul * static_cast<unsigned long>(min_height) + expected_height - 1) / expected_height;
  cinfo->scale_num = static_cast<unsigned>(std::clamp(std::max(wide, tall), 1ul, 8ul));
  cinfo->scale_denom = 8;
  cinfo->out_color_space = cinfo->num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(cinfo);
  out->width = static_cast<int>(cinfo->output_width);
  out->height = static_cast<int>(cinfo->output_height);
  out->channels = cinfo->output_components;
  const std::size_t stride =
      static_cast<std::size_t>(out->width) * static_cast<std::size_t>(out->channels);
  out->pixels->resize(stride * static_cast<std::size_t>(out->height));
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out->pixels->data() + stride * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return failure->manager.num_warnings == 0;
}

std::optional<Decoded> decode_jpeg(const std::vector<std::uint8_t>& data, unsigned width,
                                   unsigned height, int min_width, int min_height,
                                   std::vector<std::uint8_t>& buffer) {
  JpegFailure failure{};
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_fail;
  failure.manager.output_message = jpeg_silent;
  jpeg_create_decompress(&cinfo);
  Decoded decoded;
  decoded.pixels = &buffer;
  const bool ok =
      decode_scaled_jpeg(&cinfo, &failure, &data, width, height, min_width, min_height, &decoded);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return std::nullopt;
  return decoded;
}

// ------------------------------------------------------------ dictionaries

// What the image's dictionary says, for matching PDFium's image object to it.
struct ImageEntry {
  unsigned width = 0;
  unsigned height = 0;
  QPDFObjectHandle stream;
  std::optional<std::size_t> raw_length;  // read when first needed
  bool plain = false;                     // qualifies for the reduced path
  bool device_jpeg = false;               // one DCT filter, DeviceGray or DeviceRGB, 8 bits
};

std::vector<std::string> filter_names(QPDFObjectHandle filter) {
  std::vector<std::string> names;
  if (filter.isName()) {
    names.push_back(filter.getName());
  } else if (filter.isArray()) {
    for (int i = 0; i < filter.getArrayNItems(); ++i) {
      QPDFObjectHandle item = filter.getArrayItem(i);
      names.push_back(item.isName() ? item.getName() : std::string());
    }
  } else if (!filter.isNull()) {
    names.emplace_back();
  }
  return names;
}

// The image's colour components when its colour space qualifies (1 or 3),
// else 0; `device` is set when it is DeviceGray or DeviceRGB.
int plain_components(QPDFObjectHandle space, bool& device) {
  device = false;
  if (space.isName()) {
    device = true;
    if (space.getName() == "/DeviceGray") return 1;
    if (space.getName() == "/DeviceRGB") return 3;
    return 0;
  }
  if (space.isArray() && space.getArrayNItems() == 2 && space.getArrayItem(0).isName() &&
      space.getArrayItem(0).getName() == "/ICCBased" && space.getArrayItem(1).isStream()) {
    QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
    if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3)) {
      return static_cast<int>(n.getIntValue());
    }
  }
  return 0;
}

ImageEntry describe_image(QPDFObjectHandle stream) {
  ImageEntry entry;
  entry.stream = stream;
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle width = dict.getKey("/Width");
  QPDFObjectHandle height = dict.getKey("/Height");
  if (!width.isInteger() || !height.isInteger() || width.getIntValue() <= 0 ||
      height.getIntValue() <= 0 || width.getIntValue() > 1'000'000 ||
      height.getIntValue() > 1'000'000) {
    return entry;
  }
  entry.width = static_cast<unsigned>(width.getIntValue());
  entry.height = static_cast<unsigned>(height.getIntValue());
  for (const char* key : {"/Mask", "/SMask", "/SMaskInData", "/Decode", "/OC"}) {
    if (dict.hasKey(key)) return entry;
  }
  if (QPDFObjectHandle mask = dict.getKey("/ImageMask"); !mask.isNull()) {
    if (!mask.isBool() || mask.getBoolValue()) return entry;
  }
  QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
  if (!bits.isInteger() || (bits.getIntValue() != 8 && bits.getIntValue() != 1)) return entry;
  bool device = false;
  const int components = plain_components(dict.getKey("/ColorSpace"), device);
  if (components == 0 || (bits.getIntValue() == 1 && components != 1)) return entry;
  const std::vector<std::string> filters = filter_names(dict.getKey("/Filter"));
  for (const std::string& name : filters) {
    if (name.empty() || name == "/JPXDecode") return entry;
  }
  const bool dct = filters.size() == 1 && filters[0] == "/DCTDecode";
  if (dct && !dict.getKey("/DecodeParms").isNull()) return entry;
  entry.plain = true;
  entry.device_jpeg = dct && device && bits.getIntValue() == 8;
  return entry;
}

}  // namespace

// The images of each page's own resources, read with qpdf.
struct ImageReducer::Dictionaries {
  QPDF pdf;
  std::vector<QPDFPageObjectHelper> pages;

  explicit Dictionaries(const std::filesystem::path& path) {
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    pages = QPDFPageDocumentHelper(pdf).getAllPages();
  }

  std::vector<ImageEntry> page_images(int index) {
    std::vector<ImageEntry> images;
    if (index < 0 || static_cast<std::size_t>(index) >= pages.size()) return images;
    QPDFObjectHandle resources =
        pages[static_cast<std::size_t>(index)].getAttribute("/Resources", false);
    if (!resources.isDictionary()) return images;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return images;
    for (const std::string& key : xobjects.getKeys()) {
      QPDFObjectHandle xobject = xobjects.getKey(key);
      if (!xobject.isStream()) continue;
      QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
      if (subtype.isName() && subtype.getName() == "/Image") {
        images.push_back(describe_image(xobject));
      }
    }
    return images;
  }
};

ImageReducer::ImageReducer(pdfium::FPDF_DOCUMENT document, std::filesystem::path path)
    : document_(document), path_(std::move(path)) {}

ImageReducer::~ImageReducer() = default;

namespace {

using pdfium::FS_MATRIX;

// Whether the object's clip path, if any, is made of rectangles that each
// hold the whole image (so that clipping changes nothing).
bool clip_holds_image(const pdfium::Api& pdf, pdfium::FPDF_PAGEOBJECT object, const FS_MATRIX& m,
                      double tolerance) {
  pdfium::FPDF_CLIPPATH clip = pdf.FPDFPageObj_GetClipPath(object);
  if (clip == nullptr) return true;
  const int paths = pdf.FPDFClipPath_CountPaths(clip);
  if (paths < 0) return true;
  // A clip without paths is clipped by text, which this cannot read.
  if (paths == 0) return false;
  const double xs[] = {m.e, m.e + m.a, m.e + m.c, m.e + m.a + m.c};
  const double ys[] = {m.f, m.f + m.b, m.f + m.d, m.f + m.b + m.d};
  const double left = *std::min_element(std::begin(xs), std::end(xs));
  const double right = *std::max_element(std::begin(xs), std::end(xs));
  const double bottom = *std::min_element(std::begin(ys), std::end(ys));
  const double top = *std::max_element(std::begin(ys), std::end(ys));
  for (int p = 0; p < paths; ++p) {
    const int segments = pdf.FPDFClipPath_CountPathSegments(clip, p);
    if (segments < 4 || segments > 6) return false;
    std::vector<std::array<float, 2>> points;
    for (int s = 0; s < segments; ++s) {
      pdfium::FPDF_PATHSEGMENT segment = pdf.FPDFClipPath_GetPathSegment(clip, p, s);
      float x = 0, y = 0;
      if (segment == nullptr || !pdf.FPDFPathSegment_GetPoint(segment, &x, &y)) return false;
      const int type = pdf.FPDFPathSegment_GetType(segment);
      if (type != (s == 0 ? pdfium::FPDF_SEGMENT_MOVETO : pdfium::FPDF_SEGMENT_LINETO)) {
        return false;
      }
      points.push_back({x, y});
    }
    // Every edge runs along an axis, and the outline spans the image.
    float min_x = points[0][0], max_x = min_x, min_y = points[0][1], max_y = min_y;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto& a = points[i];
      const auto& b = points[(i + 1) % points.size()];
      if (a[0] != b[0] && a[1] != b[1]) return false;
      min_x = std::min(min_x, a[0]);
      max_x = std::max(max_x, a[0]);
      min_y = std::min(min_y, a[1]);
      max_y = std::max(max_y, a[1]);
    }
    for (const auto& point : points) {
      if ((point[0] != min_x && point[0] != max_x) || (point[1] != min_y && point[1] != max_y)) {
        return false;
      }
    }
    if (min_x > left + tolerance || max_x < right - tolerance || min_y > bottom + tolerance ||
        max_y < top - tolerance) {
      return false;
    }
  }
  return true;
}

// Whether the object is marked as optional content, which a copy would lose.
bool has_optional_content_mark(const pdfium::Api& pdf, pdfium::FPDF_PAGEOBJECT object) {
  const int marks = pdf.FPDFPageObj_CountMarks(object);
  for (int i = 0; i < marks; ++i) {
    pdfium::FPDF_PAGEOBJECTMARK mark =
        pdf.FPDFPageObj_GetMark(object, static_cast<unsigned long>(i));
    // The name comes as UTF-16LE with a terminating zero.
    std::array<unsigned char, 64> name{};
    unsigned long needed = 0;
    if (mark == nullptr || !pdf.FPDFPageObjMark_GetName(mark, name.data(), name.size(), &needed)) {
      return true;
    }
    if (needed == 6 && name[0] == 'O' && name[1] == 0 && name[2] == 'C' && name[3] == 0) {
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> raw_data(const pdfium::Api& pdf, pdfium::FPDF_PAGEOBJECT object) {
  const unsigned long size = pdf.FPDFImageObj_GetImageDataRaw(object, nullptr, 0);
  std::vector<std::uint8_t> data(size);
  if (size > 0 && pdf.FPDFImageObj_GetImageDataRaw(object, data.data(), size) != size) {
    data.clear();
  }
  return data;
}

int bitmap_format(int channels) {
  switch (channels) {
    case 1:
      return pdfium::FPDFBitmap_Gray;
    case 3:
      return pdfium::FPDFBitmap_BGR;
    default:
      return pdfium::FPDFBitmap_BGRx;
  }
}

// The image reduced to `width` x `height` as a new PDFium bitmap, or null
// when its data cannot be decoded here.
// `decoded` and `reduced` are buffers kept from one image to the next; the
// bitmap returned may use `reduced`.
pdfium::ScopedBitmap reduced_bitmap(const pdfium::Api& pdf, pdfium::FPDF_PAGEOBJECT object,
                                    const ImageEntry& entry, int width, int height,
                                    std::vector<std::uint8_t>& decoded_buffer,
                                    std::vector<std::uint8_t>& reduced_buffer) {
  const std::uint8_t* pixels = nullptr;
  int source_width = 0, source_height = 0, channels = 0;
  std::size_t stride = 0;
  std::optional<Decoded> decoded;
  pdfium::ScopedBitmap full;
  if (entry.device_jpeg) {
    decoded = decode_jpeg(raw_data(pdf, object), entry.width, entry.height, width, height,
                          decoded_buffer);
    if (!decoded) return nullptr;
    pixels = decoded->pixels->data();
    source_width = decoded->width;
    source_height = decoded->height;
    channels = decoded->channels;
    stride = static_cast<std::size_t>(source_width) * static_cast<std::size_t>(channels);
  } else {
    // PDFium's own decoding, colour space applied, 1-bit images as grey.
    full.reset(pdf.FPDFImageObj_GetBitmap(object));
    if (!full) return nullptr;
    switch (pdf.FPDFBitmap_GetFormat(full.get())) {
      case pdfium::FPDFBitmap_Gray:
        channels = 1;
        break;
      case pdfium::FPDFBitmap_BGR:
        channels = 3;
        break;
      case pdfium::FPDFBitmap_BGRx:
        channels = 4;
        break;
      default:
        return nullptr;  // alpha, or unknown
    }
    pixels = static_cast<const std::uint8_t*>(pdf.FPDFBitmap_GetBuffer(full.get()));
    source_width = pdf.FPDFBitmap_GetWidth(full.get());
    source_height = pdf.FPDFBitmap_GetHeight(full.get());
    const int bitmap_stride = pdf.FPDFBitmap_GetStride(full.get());
    if (pixels == nullptr || source_width != static_cast<int>(entry.width) ||
        source_height != static_cast<int>(entry.height) || bitmap_stride <= 0) {
      return nullptr;
    }
    stride = static_cast<std::size_t>(bitmap_stride);
  }
  width = std::min(width, source_width);
  height = std::min(height, source_height);
  // Rows padded to 4 bytes, as PDFium lays out its own bitmaps.
  const std::size_t reduced_stride =
      (static_cast<std::size_t>(width) * static_cast<std::size_t>(channels == 3 ? 3 : channels) +
       3) &
      ~std::size_t{3};
  reduced_buffer.resize(reduced_stride * static_cast<std::size_t>(height));
  reduce_by_area(pixels, source_width, source_height, stride, channels, reduced_buffer.data(),
                 width, height, reduced_stride);
  return pdfium::ScopedBitmap(pdf.FPDFBitmap_CreateEx(width, height, bitmap_format(channels),
                                                      reduced_buffer.data(),
                                                      static_cast<int>(reduced_stride)));
}

}  // namespace

int ImageReducer::reduce(pdfium::FPDF_PAGE page, int page_index, int page_width, int page_height) {
  return reduce(page, page_index, page_width, page_height, false);
}

int ImageReducer::reduce(pdfium::FPDF_PAGE page, int page_index, int page_width, int page_height,
                         bool underlay_wanted) {
  const pdfium::Api& pdf = pdfium::api();
  underlay_.reset();
  // Device positions in 1/64 pixel, through PDFium's own page transform
  // (crop box and page rotation included).
  constexpr int PRECISION = 64;
  if (page_width <= 0 || page_height <= 0 || page_width > INT_MAX / PRECISION ||
      page_height > INT_MAX / PRECISION) {
    return 0;
  }
  auto device = [&](double x, double y) -> std::optional<std::array<double, 2>> {
    int dx = 0, dy = 0;
    if (!pdf.FPDF_PageToDevice(page, 0, 0, page_width * PRECISION, page_height * PRECISION, 0, x, y,
                               &dx, &dy)) {
      return std::nullopt;
    }
    return std::array<double, 2>{static_cast<double>(dx) / PRECISION,
                                 static_cast<double>(dy) / PRECISION};
  };
  const double page_width_pt = pdf.FPDF_GetPageWidthF(page);
  if (!std::isfinite(page_width_pt) || page_width_pt <= 0) return 0;
  // Half a pixel, in PDF units.
  const double clip_tolerance = 0.5 * page_width_pt / page_width;

  std::optional<std::vector<ImageEntry>> entries;
  int replaced = 0;
  for (int i = 0; i < pdf.FPDFPage_CountObjects(page); ++i) {
    pdfium::FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (object == nullptr || pdf.FPDFPageObj_GetType(object) != pdfium::FPDF_PAGEOBJ_IMAGE) {
      continue;
    }
    unsigned width = 0, height = 0;
    FS_MATRIX m{};
    if (!pdf.FPDFImageObj_GetImagePixelSize(object, &width, &height) ||
        !pdf.FPDFPageObj_GetMatrix(object, &m)) {
      continue;
    }
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels < MIN_SOURCE_PIXELS || pixels > MAX_SOURCE_PIXELS) continue;
    if (!std::isfinite(m.a) || !std::isfinite(m.b) || !std::isfinite(m.c) || !std::isfinite(m.d) ||
        !std::isfinite(m.e) || !std::isfinite(m.f)) {
      continue;
    }
    const auto origin = device(m.e, m.f);
    const auto x_end = device(static_cast<double>(m.e) + m.a, static_cast<double>(m.f) + m.b);
    const auto y_end = device(static_cast<double>(m.e) + m.c, static_cast<double>(m.f) + m.d);
    if (!origin || !x_end || !y_end) continue;
    const double x_dx = (*x_end)[0] - (*origin)[0], x_dy = (*x_end)[1] - (*origin)[1];
    const double y_dx = (*y_end)[0] - (*origin)[0], y_dy = (*y_end)[1] - (*origin)[1];
    // Upright (or flipped) on the device, or turned by a quarter.
    const bool upright = std::abs(x_dy) <= MAX_SKEW_PIXELS && std::abs(y_dx) <= MAX_SKEW_PIXELS;
    const bool turned = std::abs(x_dx) <= MAX_SKEW_PIXELS && std::abs(y_dy) <= MAX_SKEW_PIXELS;
    if (!upright && !turned) continue;
    // The device rectangle PDFium fills: the image's outline widened to
    // whole pixels. A copy of exactly that size is drawn one to one.
    const double xs[] = {(*origin)[0], (*origin)[0] + x_dx, (*origin)[0] + y_dx,
                         (*origin)[0] + x_dx + y_dx};
    const double ys[] = {(*origin)[1], (*origin)[1] + x_dy, (*origin)[1] + y_dy,
                         (*origin)[1] + x_dy + y_dy};
    const double SNAP = 1.0 / (2 * PRECISION);
    const double device_width = std::ceil(*std::max_element(std::begin(xs), std::end(xs)) - SNAP) -
                                std::floor(*std::min_element(std::begin(xs), std::end(xs)) + SNAP);
    const double device_height = std::ceil(*std::max_element(std::begin(ys), std::end(ys)) - SNAP) -
                                 std::floor(*std::min_element(std::begin(ys), std::end(ys)) + SNAP);
    const int target_width =
        clamp_round<int>(upright ? device_width : device_height, 1, static_cast<int>(width));
    const int target_height =
        clamp_round<int>(upright ? device_height : device_width, 1, static_cast<int>(height));
    if (static_cast<unsigned>(target_width) == width &&
        static_cast<unsigned>(target_height) == height) {
      continue;
    }
    if (pdf.FPDFPageObj_HasTransparency(object) || has_optional_content_mark(pdf, object) ||
        !clip_holds_image(pdf, object, m, clip_tolerance)) {
      continue;
    }

    // Match the object to the page's image dictionaries by size and data.
    try {
      if (!entries) {
        if (!dictionaries_ && !dictionaries_failed_) {
          try {
            dictionaries_ = std::make_unique<Dictionaries>(path_);
          } catch (const std::exception&) {
            dictionaries_failed_ = true;
          }
        }
        if (!dictionaries_) return replaced;
        entries = dictionaries_->page_images(page_index);
      }
      const ImageEntry* match = nullptr;
      bool agreed = true;
      const std::size_t raw_length = pdf.FPDFImageObj_GetImageDataRaw(object, nullptr, 0);
      for (ImageEntry& entry : *entries) {
        if (entry.width != width || entry.height != height) continue;
        if (!entry.raw_length) entry.raw_length = entry.stream.getRawStreamData()->getSize();
        if (*entry.raw_length != raw_length) continue;
        // Two images alike in size and length must also agree on the path.
        if (match != nullptr &&
            (match->plain != entry.plain || match->device_jpeg != entry.device_jpeg)) {
          agreed = false;
        }
        match = &entry;
      }
      if (match == nullptr || !agreed || !match->plain) continue;

      const pdfium::ScopedBitmap reduced =
          reduced_bitmap(pdf, object, *match, target_width, target_height, decoded_, reduced_);
      if (!reduced) continue;
      // The page's first object lies on white alone: its reduced pixels go
      // straight into the page bitmap, and PDFium draws everything else
      // over them, which spares PDFium's copy and resampling of the image.
      if (underlay_wanted && i == 0 && upright && !underlay_) {
        Underlay underlay;
        underlay.width = target_width;
        underlay.height = target_height;
        underlay.stride = static_cast<std::size_t>(pdf.FPDFBitmap_GetStride(reduced.get()));
        const int format = pdf.FPDFBitmap_GetFormat(reduced.get());
        underlay.channels = format == pdfium::FPDFBitmap_Gray  ? 1
                            : format == pdfium::FPDFBitmap_BGR ? 3
                                                               : 4;
        underlay.left = clamp_floor<int>(*std::min_element(std::begin(xs), std::end(xs)) + SNAP,
                                         -(1 << 30), 1 << 30);
        underlay.top = clamp_floor<int>(*std::min_element(std::begin(ys), std::end(ys)) + SNAP,
                                        -(1 << 30), 1 << 30);
        underlay.flip_x = x_dx < 0;
        underlay.flip_y = y_dy > 0;
        if (!pdf.FPDFPage_RemoveObject(page, object)) continue;
        pdfium::ScopedPageObject removed(object);
        underlay.pixels.swap(reduced_);
        underlay_ = std::move(underlay);
        ++replaced;
        --i;  // the next object has moved to this index
        continue;
      }
      pdfium::ScopedPageObject copy(pdf.FPDFPageObj_NewImageObj(document_));
      if (!copy || !pdf.FPDFImageObj_SetBitmap(nullptr, 0, copy.get(), reduced.get()) ||
          !pdf.FPDFPageObj_SetMatrix(copy.get(), &m) ||
          !pdf.FPDFPage_InsertObjectAtIndex(page, copy.get(), static_cast<std::size_t>(i))) {
        continue;
      }
      copy.release();  // the page owns it now
      if (pdf.FPDFPage_RemoveObject(page, object)) {
        pdfium::ScopedPageObject removed(object);
        ++replaced;
      } else {
        // The original stays above its copy and hides it: drawn as before.
        ++i;
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // A dictionary or stream qpdf cannot read: PDFium draws the image.
      continue;
    }
  }
  return replaced;
}

void ImageReducer::paint_underlay(std::uint8_t* pixels, std::size_t stride, int width,
                                  int height) const {
  if (!underlay_) return;
  const Underlay& u = *underlay_;
  const int x0 = std::max(0, u.left);
  const int x1 =
      static_cast<int>(std::min<long long>(width, static_cast<long long>(u.left) + u.width));
  const int y0 = std::max(0, u.top);
  const int y1 =
      static_cast<int>(std::min<long long>(height, static_cast<long long>(u.top) + u.height));
  const auto c = static_cast<std::size_t>(u.channels);
  for (int y = y0; y < y1; ++y) {
    const int row = u.flip_y ? u.height - 1 - (y - u.top) : y - u.top;
    const std::uint8_t* in = u.pixels.data() + static_cast<std::size_t>(row) * u.stride;
    std::uint8_t* out =
        pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 3;
    if (c == 3 && !u.flip_x) {
      std::memcpy(out, in + static_cast<std::size_t>(x0 - u.left) * 3,
                  static_cast<std::size_t>(x1 - x0) * 3);
      continue;
    }
    for (int x = x0; x < x1; ++x, out += 3) {
      const int column = u.flip_x ? u.width - 1 - (x - u.left) : x - u.left;
      const std::uint8_t* pixel = in + static_cast<std::size_t>(column) * c;
      if (c == 1) {
        out[0] = out[1] = out[2] = pixel[0];
      } else {
        out[0] = pixel[0];
        out[1] = pixel[1];
        out[2] = pixel[2];
      }
    }
  }
}

pdfium::ScopedBitmap ImageReducer::render(pdfium::FPDF_PAGE page, int page_index, int width,
                                          int height, int page_number,
                                          std::vector<std::uint8_t>* buffer) {
  reduce(page, page_index, width, height, true);
  return pdfium::render_page(page, width, height, pdfium::FPDFBitmap_BGR, page_number, buffer,
                             [this, width, height](std::uint8_t* pixels, std::size_t stride) {
                               paint_underlay(pixels, stride, width, height);
                             });
}

}  // namespace vx
