/*
 * Times a tab switch by comparing stored readings of the page's area with one final reading.
 * switched() opens a watch, painted() stores readings without judging them, and settle() closes
 * the watch and compares each stored frame with the last area, since only then is it known what
 * the page looks like.
 */
#include "ports/gtk/app/SwitchPixels.h"

#include <utility>

namespace tavrin::gtk {

bool SwitchPixels::showsPage(const Area& shown, const Area& settled) {
    if (shown.columns != settled.columns || shown.rows != settled.rows ||
        shown.blocks.size() != settled.blocks.size())
        return false;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < shown.blocks.size(); ++i)
        differing += shown.blocks[i] != settled.blocks[i];
    // The allowance scales with the area: of 200 blocks 10 may differ and 11 may not, while below
    // 20 blocks a single difference is a mismatch.
    return static_cast<double>(differing) <=
           differingBlocksAllowed * static_cast<double>(settled.blocks.size());
}

void SwitchPixels::switched(const std::string& tab, double tappedMs) {
    watched_ = Watched{tab, tappedMs, {}};
}

void SwitchPixels::painted(double nowMs, std::optional<Area> area) {
    if (wantsFrame())
        watched_->frames.push_back({nowMs, std::move(area)});
}

std::optional<SwitchPixels::Settled> SwitchPixels::settle(std::optional<Area> area) {
    if (!watched_)
        return std::nullopt;
    auto watched = *std::exchange(watched_, std::nullopt);
    Settled settled{watched.tab, std::nullopt, static_cast<int>(watched.frames.size())};
    if (!area || area->flat)
        return settled;
    auto shows = [&](const Frame& frame) { return frame.area && showsPage(*frame.area, *area); };
    // The page is on screen from the first frame after which it stayed there; every frame
    // without it, a flicker after it first came included, counts.
    std::optional<std::size_t> from;
    int without = 0;
    for (std::size_t i = 0; i < watched.frames.size(); ++i) {
        if (shows(watched.frames[i])) {
            if (!from)
                from = i;
        } else {
            // Frames without, with, without and with the page at 16, 32, 48 and 64 ms after the
            // tap give framesWithout 2 and contentMs 64.
            from.reset();
            ++without;
        }
    }
    settled.framesWithout = without;
    if (from)
        settled.contentMs = watched.frames[*from].atMs - watched.tappedMs;
    return settled;
}

}  // namespace tavrin::gtk
