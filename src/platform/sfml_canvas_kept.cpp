// The SFML canvas's kept draws: while a window on a software renderer holds them, each draw
// (and the shadow mask's upload) is kept in its order, with the view and the shade it was made
// with, and handed to the driver at submit(). The rest of the canvas is in sfml_canvas.cpp.
#include "platform/sfml_canvas.hpp"

namespace vb {

void SfmlCanvas::hand_to_driver() {
    if (keeping()) {
        keep(Kept::Kind::HandOver);
        return;
    }
    if (gl_flush_ != nullptr) gl_flush_();
}

SfmlCanvas::Kept& SfmlCanvas::keep(Kept::Kind kind, std::span<const sf::Vertex> vertices, const sf::Texture* texture,
                                   bool shaded) {
    if (kept_count_ == kept_.size()) kept_.emplace_back();
    Kept& kept = kept_[kept_count_++];
    kept.kind = kind;
    kept.vertices.assign(vertices.begin(), vertices.end());
    kept.texture = texture;
    kept.shaded = shaded;
    kept.gloom = gloom_;
    kept.view = view_;
    return kept;
}

void SfmlCanvas::submit() {
    flush();
    for (std::size_t i = 0; i < kept_count_; ++i) perform(kept_[i]);
    kept_count_ = 0;
    window_.setView(view_);
    if (gl_flush_ != nullptr && window_.setActive(true)) gl_flush_();
}

void SfmlCanvas::perform(const Kept& kept) {
    switch (kept.kind) {
        case Kept::Kind::Blended:
            window_.setView(kept.view);
            draw_now(kept.vertices, kept.texture, shading_shader(kept.shaded, kept.texture, kept.gloom));
            break;
        case Kept::Kind::Replacing:
            window_.setView(kept.view);
            replace_now(kept.vertices, shading_shader(kept.shaded, nullptr, kept.gloom));
            break;
        case Kept::Kind::HandOver:
            if (gl_flush_ != nullptr) gl_flush_();
            break;
        case Kept::Kind::UploadMask:
            mask_texture_.update(mask_pixels_.data());
            break;
        case Kept::Kind::Clear:
            window_.clear(kept.colour);
            break;
    }
}

}  // namespace vb
