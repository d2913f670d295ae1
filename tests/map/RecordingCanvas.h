/*
 * Appends each call's arguments to a list for that kind of call, so a test can compare them in
 * call order. EndDraw only raises a counter. The lists are separate, so order between different
 * kinds of call is not kept.
 */
#pragma once
// A canvas that records what the map asks it to draw, for tests.

#include "map/MapCanvas.h"

#include <string>
#include <vector>

namespace tidewell::test {

class RecordingCanvas : public IMapCanvas {
public:
    struct Geometry {
        int width, height, blockWidth, blockHeight, columns, rows;
    };

    void SetGeometry(int width, int height, int blockWidth, int blockHeight, int columns, int rows) override {
        geometries.push_back({width, height, blockWidth, blockHeight, columns, rows});
    }
    void DrawBlock(const TBlockPaint& block) override { blocks.push_back(block); }
    void DrawCaption(const std::u16string& text) override { captions.push_back(text); }
    void DrawProgress(int position) override { progress.push_back(position); }
    void EndDraw() override { ++batches; }

    // Keeps geometries, so a test can drop the records of its setup and still read the sizes set
    // earlier.
    void Forget() {
        blocks.clear();
        captions.clear();
        progress.clear();
        batches = 0;
    }

    std::vector<Geometry> geometries;
    std::vector<TBlockPaint> blocks;
    std::vector<std::u16string> captions;
    std::vector<int> progress;
    int batches = 0;
};

}  // namespace tidewell::test
