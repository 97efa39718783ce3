#pragma once
// A word-wrapped label inside nested layouts of a narrow window does not always get the height of
// all its lines: the height for its width is not passed up through every layout. These helpers
// give it that height as its minimum, now and whenever its width changes.
class QLabel;

// Sets the label's minimum height to what its text needs at its current width.
void FitWrappedLabel(QLabel* label);
// Keeps doing so on every resize of the label.
void KeepWrappedLabelFitted(QLabel* label);
