/*
 * Encodes a text with libqrencode, paints the dark modules with cairo and returns the image as a
 * base64 data address built wholly in memory. The symbol grows with the text, and the picture
 * grows with it.
 */
#include "auth/qr.h"

#include <cairo.h>
#include <qrencode.h>

#include <memory>

#include "corb/base64.h"

namespace corb::server {

std::string qrPngDataUrl(std::string_view text) {
  std::string input(text);
  // Version 0 lets the library pick the smallest symbol that fits, and the last argument keeps
  // upper and lower case distinct. The input is read as a C string, so it ends at the first zero
  // byte.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!qr) return "";
  const int quiet = 4;  // the white border scanners need
  const int scale = 6;
  // The smallest symbol is 21 modules wide, which gives 29 with the border and an image of 174
  // pixels a side.
  const int modules = qr->width + 2 * quiet;
  const int size = modules * scale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < qr->width; ++y) {
    for (int x = 0; x < qr->width; ++x) {
      // Only the lowest bit tells dark from light; the other bits describe the module's role in
      // the symbol.
      if (qr->data[y * qr->width + x] & 1) {
        cairo_rectangle(cr, (x + quiet) * scale, (y + quiet) * scale, scale, scale);
      }
    }
  }
  // The loop only collects rectangles into one path; this single call paints them.
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        // Cairo delivers the PNG in pieces, so each one is appended to the string passed as
        // closure.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  if (png.empty()) return "";
  return "data:image/png;base64," + base64Encode(png);
}

}  // namespace corb::server
