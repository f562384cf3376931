// The note sequencer panel's drawing. For now the panel paints nothing; it only resets the
// repaint counter, so that the next change asks for a repaint again.
#include "panels/note_seq/panel.h"

namespace noteseq {

void GuiModule::startDrawing() { drawingToken_ = 0; }

void GuiModule::stopDrawing() { drawingToken_ = 0; }

void GuiModule::DrawPanel(int32_t deviceContext, PanelArea* area) { repaintCount_ = 0; }

}  // namespace noteseq
