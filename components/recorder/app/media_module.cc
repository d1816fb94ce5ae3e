// The media module (ovist-media.so) is made of the recorder's GStreamer-side libraries whole;
// its entry table is defined among them. This file only anchors the shared object's target.
