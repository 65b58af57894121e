/*
 * Wraps one layer and draws views too large for it by cutting them into a pixel grid, drawing each
 * cell through a clone of the wrapped layer on its own canvas, and blending or converting the
 * results. gridFor takes the grid from the tile size and the wrapped layer's largestPicture.
 * doUpdate and doCreatePresentation2 hand over to the wrapped layer when one cell suffices, and
 * otherwise give drawCells a Put callback. drawCells records each cell's bounds and copy in
 * cells_, which layerAt and doUpdateCompleted read under mutex_. cancelUpdate raises a generation
 * counter that the cells in flight compare against.
 */
#include "vx/tilelayer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include <tinyxml.h>

#include "vx/canvas.h"
#include "vx/feature.h"
#include "vx/rastergeometry.h"
#include "vx/rastervis.h"
#include "vx/runtime.h"
#include "vx/sgnode.h"
#include "vx/updateinfo.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

VX_IMPLEMENT_CLASS(VxTileLayer, VxLayer, 0)

VxTileLayer::VxTileLayer(const VxTileLayerParams& p)
    : VxLayer(p), layer_(p.layer), tileWidth_(std::max(0, p.tileWidth)), tileHeight_(std::max(0, p.tileHeight)),
      gutter_(std::max(0, p.gutter)), concurrency_(std::max(1, p.concurrency)) {}

VxTileLayer::VxTileLayer(const VxTileLayer& other, VxOperatorMap* map)
    : VxLayer(other, map), tileWidth_(other.tileWidth_), tileHeight_(other.tileHeight_), gutter_(other.gutter_),
      concurrency_(other.concurrency_) {
    // The wrapped layer is cloned through the same operator map, so the clone has a wrapped layer
    // of its own; cells_ and copies_ start empty.
    if (other.layer_) layer_ = dynamic_cast<VxLayer*>(other.layer_->cloneWithMap(map).get());
}

VxTileLayer::~VxTileLayer() = default;

VxRef<VxEngineObject> VxTileLayer::cloneWithMap(VxOperatorMap* map) const {
    return VxRef<VxEngineObject>(new VxTileLayer(*this, map));
}

void VxTileLayer::toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
                        const char*, bool isPublic) const {
    // A true result from predefinedToXml ends the write here, with no TileLayer element.
    if (predefinedToXml(s, resources, parent, propertyName)) return;
    auto* e = new TiXmlElement("TileLayer");
    if (isPublic) e->SetAttribute("Public", "true");
    VxXmlSerializer::placeElement(parent ? parent : resources, propertyName, e);
    writeCoreProperties(s, resources, e);
    if (tileWidth_ != 0) e->SetAttribute("TileWidth", tileWidth_);
    if (tileHeight_ != 0) e->SetAttribute("TileHeight", tileHeight_);
    if (gutter_ != 0) e->SetAttribute("Gutter", gutter_);
    // Compared with the params default, not with 1, because fromXml starts from a default
    // VxTileLayerParams, so an absent attribute reads back as that same value.
    if (concurrency_ != VxTileLayerParams().concurrency) e->SetAttribute("Concurrency", concurrency_);
    if (layer_) layer_->toXml(s, resources, e, "Layer", "Layer", false);
    s.addObject(this, e);
}

VxRef<VxRefCnt> VxTileLayer::fromXml(VxXmlParserContext& ctx, const TiXmlElement* element) {
    VxTileLayerParams p;
    readCoreProperties(ctx, element, p);
    VxXmlParser::readProperty(ctx, element, "TileWidth", "int", p.tileWidth, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, element, "TileHeight", "int", p.tileHeight, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, element, "Gutter", "int", p.gutter, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, element, "Concurrency", "int", p.concurrency, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, element, "Layer", "Layer", p.layer, __FILE__, __LINE__);
    // With no Layer property the error handler's substitute, cast to a layer, becomes the wrapped
    // layer.
    if (!p.layer) {
        VxRef<VxRefCnt> substitute =
            ctx.errorHandler().requiredPropertyValueMissing(__FILE__, __LINE__, ctx, element, "Layer");
        p.layer = substitute.cast<VxLayer>();
    }
    return VxRef<VxRefCnt>(new VxTileLayer(p));
}

namespace {
// Where the pieces of an axis of `size` pixels begin, each at most `limit` long with `gutter`
// on both sides; an axis that fits is not cut and takes no gutter.
std::vector<int> cuts(int size, int limit, int gutter) {
    // An axis that fits, or a limit of 0, gives one piece. Otherwise each piece holds inner pixels
    // plus a gutter on each side, and n near-equal pieces are cut at i * size / n, rounded down:
    // size 1000, limit 300, gutter 10 give inner 280, n 4, and cuts 0, 250, 500, 750, 1000.
    if (limit <= 0 || size <= limit) return {0, size};
    // At least 1, so a gutter that uses up the whole limit still gives a finite n; long long keeps
    // i * size from overflowing.
    const long long inner = std::max(1, limit - 2 * gutter);
    const long long n = (size + inner - 1) / inner;
    std::vector<int> out;
    for (long long i = 0; i <= n; ++i) out.push_back(static_cast<int>(i * size / n));
    return out;
}
}  // namespace

VxTileLayer::Grid VxTileLayer::gridFor(int width, int height) const {
    int limitW = tileWidth_, limitH = tileHeight_, w = 0, h = 0;
    if (layer_ && layer_->largestPicture(w, h)) {
        // The wrapped layer's largest picture caps the configured tile size, or stands in for it
        // when that is 0.
        limitW = limitW > 0 ? std::min(limitW, w) : w;
        limitH = limitH > 0 ? std::min(limitH, h) : h;
    }
    return Grid{cuts(width, limitW, gutter_), cuts(height, limitH, gutter_)};
}

VxRef<VxLayer> VxTileLayer::layerAt(double x, double y) const {
    std::lock_guard<std::mutex> g(mutex_);
    // An empty cells_ means the view was drawn whole or the cells were forgotten, so the wrapped
    // layer answers. Shared edges go to the first cell in row-major order, and cells with a null
    // drawnBy are skipped, so a point outside every drawn cell gives null.
    if (cells_.empty()) return layer_;
    for (const Cell& c : cells_)
        if (c.drawnBy && x >= c.bounds.minx && x <= c.bounds.maxx && y >= c.bounds.miny && y <= c.bounds.maxy)
            return c.drawnBy;
    return nullptr;
}

VxRef<VxRefVec<VxLayer>> VxTileLayer::layers() const {
    VxRef<VxRefVec<VxLayer>> out(new VxRefVec<VxLayer>());
    if (layer_) out->add(layer_);
    return out;
}

VxRect VxTileLayer::getBoundsOfDataSets(const VxRef<VxCrs>& crs) const {
    return layer_ ? layer_->getBoundsOfDataSets(crs) : VxRect();
}

// Reports no limit of its own, so an outer tile layer wrapping this one uses only its own tile
// size.
bool VxTileLayer::largestPicture(int&, int&) const { return false; }

void VxTileLayer::cancelUpdate() {
    // The increment makes the generation captured by any running drawCells stale. The wrapped
    // layer and each copy drawing now are cancelled too, the copies under mutex_ because workers
    // add and remove them.
    ++cancelled_;
    if (layer_) layer_->cancelUpdate();
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& c : copies_) c->cancelUpdate();
}

void VxTileLayer::flushCache(bool deep) {
    // Dropping cells_ releases the copies kept for identify, so layerAt falls back to the wrapped
    // layer until the next update.
    forgetCells();
    if (layer_) layer_->flushCache(deep);
    VxLayer::flushCache(deep);
}

bool VxTileLayer::wrappedTakesPart(const UpdateInfo& info) const {
    return layer_ && !info.skip && layer_->enabled() && layer_->visibleAtScale(info.view.scale) &&
           layer_->conditionHolds();
}

VxLayer::PrepareResult VxTileLayer::doPrepare(const UpdateInfo& info) {
    // Sets the wrapped layer up (a WMS layer learns its limits here) before the grid is made.
    return wrappedTakesPart(info) ? layer_->doPrepare(info) : PrepareNothing;
}

void VxTileLayer::drawCells(const UpdateInfo& info, const Grid& grid, const Put& put) {
    const size_t across = grid.columns.size() - 1, count = grid.cells();
    // Cell k is column k % across, row k / across. A gutter is drawn only on an axis cut into more
    // than one piece, matching cuts, which gives a single-piece axis none.
    const int gx = across > 1 ? gutter_ : 0, gy = grid.rows.size() > 2 ? gutter_ : 0;
    const VxView& view = info.view;
    // The generation at entry: any cancelUpdate after this makes wanted() false and stops workers
    // from taking further cells.
    const uint64_t generation = cancelled_.load();
    std::vector<Cell> cells(count);
    std::atomic<size_t> next{0};
    std::mutex putMutex;
    std::exception_ptr failure;

    auto drawOne = [&](size_t k) {
        const int x0 = grid.columns[k % across], x1 = grid.columns[k % across + 1];
        const int y0 = grid.rows[k / across], y1 = grid.rows[k / across + 1];
        auto worldX = [&](int px) { return view.area.minx + px * view.pixelSizeX; };
        auto worldY = [&](int py) { return view.area.maxy - py * view.pixelSizeY; };
        // World y falls as pixel rows grow, so the lower row y1 gives miny. drawn widens bounds by
        // the gutter on each side, and w, h are the canvas size with the gutter included.
        const VxRect bounds(worldX(x0), worldY(y1), worldX(x1), worldY(y0));
        const VxRect drawn(worldX(x0 - gx), worldY(y1 + gy), worldX(x1 + gx), worldY(y0 - gy));
        const int w = x1 - x0 + 2 * gx, h = y1 - y0 + 2 * gy;

        // Each cell draws through its own clone; a failed cast leaves the cell at its default,
        // with a null drawnBy.
        VxRef<VxLayer> copy(dynamic_cast<VxLayer*>(layer_->clone().get()));
        if (!copy) return;
        {
            std::lock_guard<std::mutex> g(mutex_);
            copies_.push_back(copy);
        }

        // Every other field of info is kept, scale included, so scale checks inside the copy give
        // the same result as for the whole view.
        UpdateInfo sub = info;
        sub.view.area = sub.view.drawArea = drawn;
        sub.view.transform = VxTransform2::fromView(drawn, w, h);
        sub.drawableWidth = w;
        sub.drawableHeight = h;
        VxRef<VxCanvas> canvas(new VxCanvas(w, h));
        sub.drawTarget = canvas.get();
        // A cancel reaches the copy's exchanges under way; one that came before the copy began
        // is seen here.
        auto wanted = [&] { return cancelled_.load() == generation; };
        try {
            if (wanted()) copy->doPrepare(sub);
            if (wanted()) {
                copy->doUpdate(sub);
                copy->doUpdateCompleted(sub);
                // put runs under putMutex, so callbacks that write one shared target or node list
                // never run at once; wanted() is checked again because a cancel may arrive while
                // the copy draws.
                std::lock_guard<std::mutex> g(putMutex);
                if (wanted()) put(*canvas, gx, gy, x0, y0, x1, y1, bounds);
            }
        } catch (...) {
            // Only the first exception is kept; workers that see it take no more cells, and it is
            // rethrown once every thread has joined.
            std::lock_guard<std::mutex> g(putMutex);
            if (!failure) failure = std::current_exception();
        }
        // The copy stays for identify, its pictures do not: memory stays at the view's picture
        // and the sub-views in flight.
        copy->flushCache(false);
        // Each k is written by one worker only, so cells needs no lock until it is moved into
        // cells_ after the joins.
        cells[k] = Cell{bounds, copy};
        std::lock_guard<std::mutex> g(mutex_);
        copies_.erase(std::find(copies_.begin(), copies_.end(), copy));
    };
    auto work = [&] {
        // Events the copies raise name the layer the host knows.
        VxErrorEvent::SenderScope as(layer_.get());
        // next++ hands each index out once across all threads.
        for (size_t k; (k = next++) < count;) {
            if (cancelled_.load() != generation) return;
            {
                std::lock_guard<std::mutex> g(putMutex);
                if (failure) return;
            }
            drawOne(k);
        }
    };
    std::vector<std::thread> helpers;
    // The calling thread is one of the workers, so threads - 1 helpers start; with concurrency 1
    // every cell is drawn here.
    const size_t threads = std::min(count, static_cast<size_t>(concurrency_));
    for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
    for (auto& t : helpers) t.join();
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Replaced even after a cancel or failure; cells no worker took keep a null drawnBy, which
        // layerAt skips.
        cells_ = std::move(cells);
    }
    if (failure) std::rethrow_exception(failure);
}

void VxTileLayer::forgetCells() {
    std::lock_guard<std::mutex> g(mutex_);
    cells_.clear();
}

void VxTileLayer::doUpdate(UpdateInfo& info) {
    if (!wrappedTakesPart(info)) return;
    const Grid grid = gridFor(info.drawableWidth, info.drawableHeight);
    // A layer that could not set itself up reports that once, not once per copy.
    if (grid.cells() == 1 || layer_->initializationFailed() || !info.drawTarget) {
        forgetCells();
        layer_->doUpdate(info);
        return;
    }
    // put blends each cell's raster into the target, using the gutter offsets, the cell size
    // without the gutter, and the cell's origin in the view.
    VxCanvas& target = *info.drawTarget;
    drawCells(info, grid, [&](const VxCanvas& cell, int gx, int gy, int x0, int y0, int x1, int y1, const VxRect&) {
        target.blendRegion(*cell.raster(), gx, gy, x1 - x0, y1 - y0, x0, y0);
    });
}

void VxTileLayer::doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) {
    if (!wrappedTakesPart(info)) return;
    const Grid grid = gridFor(info.drawableWidth, info.drawableHeight);
    // Unlike doUpdate, no draw target is needed here, because each cell becomes a raster node.
    if (grid.cells() == 1 || layer_->initializationFailed()) {
        forgetCells();
        layer_->doCreatePresentation2(info, nodes);
        return;
    }
    const VxRef<VxCrs> crs = info.view.crs;
    drawCells(info, grid,
              [&](const VxCanvas& cell, int gx, int gy, int x0, int y0, int x1, int y1, const VxRect& bounds) {
                  // Rows are read from the cell canvas starting at row gy and byte gx * 4, RGBA8
                  // having four bytes per pixel, so the piece holds the cell without its gutter
                  // and is placed by bounds.
                  const int w = x1 - x0, h = y1 - y0;
                  VxRef<VxRaster> piece(new VxRaster(w, h, VxRasterFormat::RGBA8));
                  for (int j = 0; j < h; ++j)
                      std::memcpy(piece->row(j), cell.raster()->row(j + gy) + static_cast<size_t>(gx) * 4,
                                  static_cast<size_t>(w) * 4);
                  VxRef<VxFeature> feature(
                      new VxFeature(VxRef<VxRasterGeometry>(new VxRasterGeometry(piece, bounds)), crs));
                  nodes.push_back(VxRef<VxSGNode2>(new VxSGRasterNode2(feature, nullptr, 0)));
              });
}

void VxTileLayer::doCreatePresentation3(UpdateInfo& info, std::vector<VxRef<VxSGNode3>>& nodes) {
    // 3D presentation is not tiled: the wrapped layer builds it for the whole view.
    if (wrappedTakesPart(info)) layer_->doCreatePresentation3(info, nodes);
}

void VxTileLayer::doUpdateCompleted(UpdateInfo& info) {
    // Sub-views completed their own; a view drawn whole completes through the wrapped layer.
    bool whole;
    {
        std::lock_guard<std::mutex> g(mutex_);
        whole = cells_.empty();
    }
    if (whole && layer_ && layer_->enabled()) layer_->doUpdateCompleted(info);
}
