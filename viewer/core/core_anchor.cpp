// Anchor unit of the viewer core library.
namespace { [[maybe_unused]] const int kAnchor = 0; }
