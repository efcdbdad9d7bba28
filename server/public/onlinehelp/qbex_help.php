<?php

declare(strict_types=1);

// The program's online help. Static text; PHP only sets the headers.
header('Content-Type: text/html; charset=UTF-8');
?>
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tavrenholt File Upload Utility &ndash; Help</title>
<style>
body { font-family: sans-serif; max-width: 46em; margin: 1em auto; padding: 0 1em; line-height: 1.45; color: #222; }
h1 { font-size: 1.5em; border-bottom: 2px solid #36c; padding-bottom: .2em; }
h2 { font-size: 1.15em; margin-top: 1.6em; color: #245; }
code, kbd { background: #f2f2f2; padding: 0 .25em; border-radius: 3px; }
dt { font-weight: bold; margin-top: .6em; }
dd { margin-left: 1.5em; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ccc; padding: .25em .5em; text-align: left; vertical-align: top; }
nav ul { columns: 2; }
</style>
</head>
<body>
<h1>Tavrenholt File Upload Utility</h1>

<p>The File Upload Utility sends files from your computer to a server on your intranet.
You collect the files in a queue, type the address of the server and press
<b>Upload</b>. The program sends every queued file in blocks, shows the progress of the
current file and of the whole queue, and can be paused and resumed at any time. A file
that was only partly sent continues at the byte where it stopped, also after the
program has been closed and started again.</p>

<nav>
<ul>
<li><a href="#server">The server address</a></li>
<li><a href="#queue">The file queue</a></li>
<li><a href="#adding">Adding files</a></li>
<li><a href="#arranging">Arranging the queue</a></li>
<li><a href="#uploading">Upload, Pause and Resume</a></li>
<li><a href="#availability">Check Availability</a></li>
<li><a href="#settings">Settings</a></li>
<li><a href="#hostnames">Managing host names</a></li>
<li><a href="#files">Where the program keeps its data</a></li>
<li><a href="#problems">When something goes wrong</a></li>
</ul>
</nav>

<h2 id="server">The server address</h2>
<p>Type the host name of the server into the box beside
<i>Type the hostname of the server:</i>, or open the box and pick a server you used
before. The program sends the files to the upload script
<code>/intranet/documents/zem_handle.php</code> on that server; you type only the
server's part of the address.</p>
<ul>
<li>The name must contain a dot, for example <code>files.example.com</code> or
<code>192.168.1.20</code>. A name without a dot is refused with
<i>The hostname is invalid.</i></li>
<li><code>http://</code> is put in front of a name without a scheme. An address that
begins with <code>https://</code> is kept as it is; any other scheme is replaced by
<code>http://</code>.</li>
<li>Anything after the host name (a path such as <code>/some/page</code>) is removed.</li>
<li>Every accepted address is added to the list of known servers, so you can pick it
next time.</li>
</ul>

<h2 id="queue">The file queue</h2>
<p>The list in the middle of the window is the queue. Its caption tells how many files
it holds and their total size. Each row shows:</p>
<table>
<tr><th>Filename</th><td>the file's name, with a picture of its state: a yellow warning
sign for a file not yet sent, a blue arrow for a partly sent file, a green tick for a
completely sent file and a red cross for a file that could not be read</td></tr>
<tr><th>Size</th><td>the file's size</td></tr>
<tr><th>Progress</th><td>how much of the file has been sent, in percent</td></tr>
<tr><th>Path</th><td>where the file is on your computer</td></tr>
<tr><th>Info</th><td>for a file that failed, the reason</td></tr>
</table>
<p>The queue is saved whenever it changes and once a minute, so it is still there when
you start the program again.</p>

<h2 id="adding">Adding files</h2>
<dl>
<dt>Add Files</dt>
<dd>opens a file dialog in which you can select one or more files.</dd>
<dt>Drag and drop</dt>
<dd>Drop files or folders from your file manager onto the list. A dropped folder adds
every file inside it, sub-folders included. If a folder holds 16 files or more, the
program asks before it adds them. You can drop files also while an upload is running;
they are sent in the same run.</dd>
</dl>
<p>A file that is already in the queue (the same path) is not added a second time; the
program tells you so.</p>

<h2 id="arranging">Arranging the queue</h2>
<dl>
<dt>Up / Down</dt>
<dd>move the selected files one place up or down. Files are sent from the top of the
queue to the bottom. These buttons also work during an upload.</dd>
<dt>Clear Selected</dt>
<dd>removes the selected files from the queue.</dd>
<dt>Clear Successful</dt>
<dd>removes the files that have been sent completely.</dd>
<dt>Clear All</dt>
<dd>empties the queue.</dd>
</dl>
<p>Removing a file from the queue never touches the file on your computer. The Clear
buttons and Add Files are not available while an upload is running; pause it first.</p>

<h2 id="uploading">Upload, Pause and Resume</h2>
<p>The large button at the bottom right starts and stops the transfer. Its caption tells
what it will do:</p>
<dl>
<dt>Upload</dt>
<dd>starts sending the queued files to the server in the address box.</dd>
<dt>Pause</dt>
<dd>shown while files are being sent. Pausing lets the block that is on its way finish
and then stops.</dd>
<dt>Resume</dt>
<dd>shown when a file has been sent only in part. The upload continues at the byte where
it stopped.</dd>
</dl>
<p>During an upload the window shows the progress of the current file and of the whole
queue, the transfer rate and the estimated remaining time. Closing the window while an
upload is running pauses the upload; close it once more to leave the program. When the
last file has been sent, the program can close itself (see <a href="#settings">Settings</a>).</p>

<h2 id="availability">Check Availability</h2>
<p>The button <b>Check Availability</b> beside the address box asks the server whether it
is running. If it is, a message shows the server's name and the version of the upload
protocol it speaks; otherwise a message tells what went wrong.</p>

<h2 id="settings">Settings</h2>
<p><b>File &gt; Settings...</b> (not available during an upload) offers four options:</p>
<dl>
<dt>Automatically start upload if any files were not completed previously</dt>
<dd>starts the upload as soon as the program has started.</dd>
<dt>Automatically adjust the block size</dt>
<dd>lets the program choose the size of the blocks from the measured transfer rate, so
that fast connections use large blocks. It is on by default.</dd>
<dt>Remove the successfully uploaded files from the queue</dt>
<dd>takes completely sent files out of the queue during the upload.</dd>
<dt>Automatically close application after all files are uploaded</dt>
<dd>ends the program when the whole queue has been sent.</dd>
</dl>

<h2 id="hostnames">Managing host names</h2>
<p><b>File &gt; Manage Hostnames...</b>, or the entry
<i>&lt;Manage list of hostnames...&gt;</i> at the end of the address box, opens a list of
the known servers. <b>Add</b> starts a new entry, a click on a selected entry lets you
rename it, and <b>Delete</b> removes the selected entries. <b>OK</b> keeps your changes,
<b>Cancel</b> forgets them.</p>

<h2 id="files">Where the program keeps its data</h2>
<p>On Linux:</p>
<table>
<tr><th>Queue</th><td><code>~/.local/share/Qbex/queue.dat</code>
(<code>$XDG_DATA_HOME/Qbex/queue.dat</code> when <code>XDG_DATA_HOME</code> is set)</td></tr>
<tr><th>Activity log</th><td><code>applog.txt</code> in the same folder as
<code>queue.dat</code>; written only when logging is enabled (below)</td></tr>
<tr><th>Settings and known servers</th><td><code>~/.config/KOLV/Tavrenholt File Upload Utility.conf</code>
(<code>$XDG_CONFIG_HOME/KOLV/...</code> when <code>XDG_CONFIG_HOME</code> is set), in the
group <code>[Settings]</code></td></tr>
</table>
<p>If the data folder cannot be created, the program keeps <code>queue.dat</code> and
<code>applog.txt</code> in the folder of the program itself.</p>
<p>The activity log has no switch in the window. To turn it on, close the program and
put this line into the <code>[Settings]</code> group of the settings file (spaces in value
names are written as <code>%20</code> there):</p>
<pre><code>Enable%20logging=1</code></pre>

<h2 id="problems">When something goes wrong</h2>
<ul>
<li>If the server answers with an error, the upload stops and a message shows the
server's explanation. The block that failed is sent again when you press
<b>Resume</b>.</li>
<li>If the server cannot be reached, a message shows the address and the reason; the
queue keeps its progress.</li>
<li>A file that cannot be read is marked with a red cross and its reason in the Info
column; the upload goes on with the next file. The file is offered again after the
program has been restarted.</li>
<li>A server that refuses large blocks needs higher upload limits; its administrator
finds them in the server's installation notes.</li>
</ul>
</body>
</html>
