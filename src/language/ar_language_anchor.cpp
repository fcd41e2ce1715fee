// Anchor unit of the language library (keeps the library non-empty while it grows).
namespace { [[maybe_unused]] const int kAnchor = 0; }
