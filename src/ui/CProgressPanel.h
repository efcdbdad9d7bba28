#pragma once

class CProgressDisplay;
class CTemplateLayout;
class QLabel;
class QProgressBar;

// The lower part of the main window: the run's rate and the time it has left, and the
// current file's and the queue's progress as a line and a bar each, named for screen
// readers as they change.
class CProgressPanel final
{
public:
    explicit CProgressPanel(const CTemplateLayout& layout);

    void Show(const CProgressDisplay& progress);

private:
    void DescribeForScreenReaders();

    QLabel* m_rateLabel = nullptr;
    QLabel* m_rate = nullptr;
    QLabel* m_remainingLabel = nullptr;
    QLabel* m_remaining = nullptr;
    QLabel* m_fileProgressText = nullptr;
    QProgressBar* m_fileProgressBar = nullptr;
    QLabel* m_totalProgressText = nullptr;
    QProgressBar* m_totalProgressBar = nullptr;
};
