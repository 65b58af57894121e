// A map layer against a server that misbehaves on the socket: each misbehaviour fails the
// draw with its own report, in bounded time and memory, and the next draw, once the server
// behaves, shows the map.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "support/common.h"
#include "support/errorevents.h"
#include "support/hostile_server.h"
#include "support/wmsloopback.h"
#include "vx/mapview.h"

namespace {

void putBig(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
}
void chunk(std::string& png, const char* type, const std::string& data) {
    putBig(png, uint32_t(data.size()));
    const std::string body = type + data;
    png += body;
    putBig(png, uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A grey PNG of w x h whose pixels are all zero: a few kilobytes that expand to w x h bytes.
// With rows false only the header is honest about nothing: the data is one row.
std::string zeroPng(uint32_t w, uint32_t h, bool rows = true) {
    std::string png = "\x89PNG\r\n\x1a\n", ihdr;
    putBig(ihdr, w);
    putBig(ihdr, h);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    z_stream z{};
    deflateInit(&z, 9);
    const std::string row(w + 1, '\0');
    std::string idat;
    std::vector<unsigned char> out(1 << 16);
    for (uint32_t y = 0; y < (rows ? h : 1); ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = uInt(row.size());
        const int flush = y + 1 == (rows ? h : 1) ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", "");
    return png;
}

std::string redAndBlue() {
    VxRaster r(40, 40, VxRasterFormat::RGBA8);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) r.setColor(x, y, x < 20 ? VxColor(255, 0, 0, 255) : VxColor(0, 0, 255, 255));
    return pngOf(r);
}

// Waits out a behaviour that holds the connection, without outliving the server.
void holdOpen(const HostileServer& s, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!s.stopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

TEST(HostileServer, EachMisbehaviourFailsWithItsReportInTimeAndTheLayerRecovers) {
    HostileServer bad;
    WmsLoopback caps;
    caps.capabilities = wms130("<MaxWidth>2000</MaxWidth>", wmsGetMap(bad.url("/wms?")) +
                                   "<Layer><Name>top</Name><CRS>EPSG:4326</CRS></Layer>");
    VxHttpLimits limits;
    limits.deadline = 4;
    limits.maximumAnswer = 2 << 20;
    LimitsOverride scoped(limits);
    VxOgcWmsLayerParams p;
    p.throwExceptions = false;
    p.timeout = 2;
    p.buffered = false;
    VxRef<VxOgcWmsLayer> layer = caps.layer(p);

    const std::string good = redAndBlue();
    const std::string lost = "Failed to get map image from WMS service.";
    const std::string unreadable = "ImageHandler failed to read image of format: image/png";
    const std::string report = "<ServiceExceptionReport><ServiceException>busy</ServiceException></ServiceExceptionReport>";
    const std::string bomb = zeroPng(9000, 9000);  // 81 MB of pixels, beyond the default image limit
    ASSERT_LT(bomb.size(), 200000u);
    const struct {
        const char* name;
        HostileServer::Behaviour behaviour;
        std::string message;
        double seconds;  // the bound that strikes, with room for a loaded machine
    } cases[] = {
        {"cut mid-body",
         [&](int fd, const std::string&) {
             HostileServer::sendAll(fd, HostileServer::head(200, "image/png", "Content-Length: " + std::to_string(good.size()) + "\r\n") +
                                            good.substr(0, good.size() / 3));
         },
         lost, 3},
        {"longer length than body, then silence",
         [&](int fd, const std::string&) {
             HostileServer::sendAll(fd, HostileServer::head(200, "image/png", "Content-Length: " + std::to_string(good.size() + 500) + "\r\n") + good);
             holdOpen(bad, 30);
         },
         lost, 6},
        {"shorter length than body",
         [&](int fd, const std::string&) {
             HostileServer::sendAll(fd, HostileServer::head(200, "image/png", "Content-Length: " + std::to_string(good.size() / 2) + "\r\n") + good);
         },
         unreadable, 3},
        {"body without end",
         [&](int fd, const std::string&) {
             const std::string block(64 << 10, 'x');
             if (!HostileServer::sendAll(fd, HostileServer::head(200, "image/png"))) return;
             while (!bad.stopping() && HostileServer::sendAll(fd, block)) {}
         },
         lost, 6},
        {"one byte a second",
         [&](int fd, const std::string&) {
             HostileServer::sendAll(fd, HostileServer::head(200, "image/png", "Content-Length: " + std::to_string(good.size()) + "\r\n"));
             for (size_t i = 0; i < good.size() && !bad.stopping(); ++i) {
                 if (!HostileServer::sendAll(fd, good.substr(i, 1))) return;
                 holdOpen(bad, 1);
             }
         },
         lost, 8},
        {"503 with Retry-After",
         [&](int fd, const std::string&) {
             HostileServer::sendAll(fd, HostileServer::head(503, "text/plain", "Retry-After: 1\r\nContent-Length: 4\r\n") + "busy");
         },
         lost, 3},
        {"exception report instead of the image",
         [&](int fd, const std::string&) {
             HostileServer::sendAll(fd, HostileServer::head(200, "text/xml", "Content-Length: " + std::to_string(report.size()) + "\r\n") + report);
         },
         "Service exception: " + report, 3},
        {"100000 x 100000 pixels declared",
         [&](int fd, const std::string&) {
             const std::string png = zeroPng(100000, 100000, false);
             HostileServer::sendAll(fd, HostileServer::head(200, "image/png", "Content-Length: " + std::to_string(png.size()) + "\r\n") + png);
         },
         unreadable, 3},
        {"a few kilobytes that expand to 81 MB",
         [&](int fd, const std::string&) {
             HostileServer::sendAll(fd, HostileServer::head(200, "image/png", "Content-Length: " + std::to_string(bomb.size()) + "\r\n") + bomb);
         },
         unreadable, 3},
    };
    auto draw = [&](VxCanvas& canvas) {
        VxMapView view(VxCrs::fromUrn("EPSG:4326"), VxRect(0, 0, 10, 10), 40, 40);
        view.drawWithNodes({VxRef<VxLayer>(layer.get())}, canvas);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bad.behaviour(c.behaviour);
        {
            ErrorEvents events;
            VxCanvas canvas(40, 40);
            const auto start = std::chrono::steady_clock::now();
            draw(canvas);
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), c.seconds);
            EXPECT_EQ(events.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(canvas.pixel(5, 20).a, 0);
        }
        bad.behaviour([&](int fd, const std::string&) {
            HostileServer::sendAll(fd, HostileServer::head(200, "image/png", "Content-Length: " + std::to_string(good.size()) + "\r\n") + good);
        });
        ErrorEvents events;
        VxCanvas canvas(40, 40);
        draw(canvas);
        EXPECT_TRUE(events.messages.empty()) << events.messages.front();
        EXPECT_EQ(canvas.pixel(5, 20), VxColor(255, 0, 0, 255));
        EXPECT_EQ(canvas.pixel(35, 20), VxColor(0, 0, 255, 255));
    }
}
